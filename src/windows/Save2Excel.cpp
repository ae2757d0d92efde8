/*
 * Exports a table of texts to a spreadsheet file and chooses the format from the file's extension.
 * Both paths first refuse a list too long for the format, then delete any old file. The .xls path
 * streams a start record, one text record per cell and an end record through TRecordWriter, with
 * each cell converted and cut by CellBytes. The .xlsx path writes cell by cell through
 * libxlsxwriter in constant-memory mode. AskFileName takes its name from a save dialog or from a
 * one-shot SetNextAnswer, then lets CompleteFileName add the extension.
 */
#include "Save2Excel.h"

#include "uCodePage.h"

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>

#include <xlsxwriter.h>

#include <optional>
#include <utility>

namespace {
const char* const kXlsFilter = "EXCEL电子表格 (*.xls)";
const char* const kXlsxFilter = "Excel 工作簿 (*.xlsx)";

// Consumed by the next AskFileName call, so each stored answer serves one call only.
std::optional<std::pair<QString, bool>> g_nextAnswer;

void Put16(QByteArray& out, unsigned v) {
  out.append(static_cast<char>(v & 0xff));
  out.append(static_cast<char>((v >> 8) & 0xff));
}

// Buffers the records and hands them to the file in large pieces.
class TRecordWriter {
 public:
  // The reserve covers a buffer just under kChunk plus one largest record (12 header bytes and up
  // to 65,527 text bytes), so appending a record does not reallocate.
  explicit TRecordWriter(QFile& f) : FFile(f) { FBuf.reserve(kChunk + 70000); }
  bool Put(const QByteArray& bytes) {
    FBuf += bytes;
    // A buffer of 64 KiB or more is written out at once; a short write makes Put return false.
    return FBuf.size() < kChunk || Flush();
  }
  bool Label(unsigned row, unsigned col, const QByteArray& text) {
    Put16(FBuf, 0x0204);
    // The length counts the four 16-bit fields after it (8 bytes) plus the text; CellBytes keeps
    // that sum within 16 bits.
    Put16(FBuf, static_cast<unsigned>(text.size()) + 8);
    Put16(FBuf, row);
    Put16(FBuf, col);
    Put16(FBuf, 0);
    Put16(FBuf, static_cast<unsigned>(text.size()));
    return Put(text);
  }
  bool Flush() {
    const bool ok = FBuf.isEmpty() || FFile.write(FBuf) == FBuf.size();
    FBuf.clear();
    return ok;
  }

 private:
  static constexpr qsizetype kChunk = 1 << 16;
  QFile& FFile;
  QByteArray FBuf;
};

QString WriteError(const QString& file, const QString& why) {
  return QStringLiteral("无法写入文件 %1: %2").arg(QDir::toNativeSeparators(file), why);
}

bool RemoveExisting(const QString& file, QString& error) {
  if (!QFileInfo::exists(file) && !QFileInfo(file).isSymLink()) return true;
  QFile old(file);
  if (old.remove()) return true;
  error = WriteError(file, old.errorString());
  return false;
}
}  // namespace

QByteArray TExcelExport::CellBytes(const QString& text, int maxBytes) {
  QByteArray b = ToAnsi(text);
  if (b.size() <= maxBytes) return b;
  // GBK: a lead byte 0x81..0xFE starts a two-byte character (four bytes when a digit follows, as
  // GB 18030 writes them); everything else is one byte.
  qsizetype i = 0;
  // Example: maxBytes 4, with one single-byte character followed by two two-byte characters (5
  // bytes). i goes from 0 to 1, then to 3, and the next step would reach 5, so 3 bytes are kept. A
  // lead byte in the last position counts as one byte.
  while (i < b.size()) {
    const auto c = static_cast<unsigned char>(b[i]);
    qsizetype step = 1;
    if (c >= 0x81 && c <= 0xfe && i + 1 < b.size()) {
      const auto c2 = static_cast<unsigned char>(b[i + 1]);
      step = c2 >= 0x30 && c2 <= 0x39 ? 4 : 2;
    }
    if (i + step > maxBytes) break;
    i += step;
  }
  b.truncate(i);
  return b;
}

QString TExcelExport::TooManyRowsText(std::size_t rows, bool xlsx) {
  if (xlsx)
    return QStringLiteral("列表有%1行,超过Excel工作簿的上限%2行,无法导出.请缩小查询范围后重试.")
        .arg(rows)
        .arg(MaxXlsxRows);
  return QStringLiteral("列表有%1行,超过EXCEL电子表格(*.xls)的上限%2行,无法导出.请选择Excel 工作簿(*.xlsx)或缩小查询范围后重试.")
      .arg(rows)
      .arg(MaxXlsRows);
}

bool TExcelExport::IsXlsx(const QString& file) {
  return file.endsWith(QLatin1String(".xlsx"), Qt::CaseInsensitive);
}

bool TExcelExport::Save(const QString& file, bool header, const TExportTable& table, QString& error) {
  return IsXlsx(file) ? SaveToXlsx(file, header, table, error) : SaveToXls(file, header, table, error);
}

bool TExcelExport::SaveToXls(const QString& file, bool header, const TExportTable& table, QString& error) {
  const std::size_t rows = table.RowCount();
  const int cols = table.ColumnCount();
  // Refused before the file is touched: past 65,535 rows the 16-bit row numbers would wrap round
  // and overwrite the first rows.
  if (rows > MaxXlsRows) {
    error = TooManyRowsText(rows, false);
    return false;
  }
  if (!RemoveExisting(file, error)) return false;
  QFile f(file);
  if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
    error = WriteError(file, f.errorString());
    return false;
  }
  TRecordWriter w(f);
  static const char bof[] = {'\x09', '\x08', '\x08', '\x00', '\x00', '\x00', '\x10', '\x00', 0, 0, 0, 0};
  bool ok = w.Put(QByteArray(bof, sizeof bof));
  unsigned row = 0, col = 0;
  auto cell = [&](const QString& text) {
    ok = ok && w.Label(row, col, CellBytes(text));
    // With cols 3, cells go to (0,0), (0,1) and (0,2), then wrap to row 1, column 0, so a header
    // takes row 0.
    if (col == static_cast<unsigned>(cols) - 1) {
      ++row;
      col = 0;
    } else {
      ++col;
    }
  };
  if (header)
    for (int c = 0; c < cols; ++c) cell(table.Header(c));
  // Once a write fails, ok stays false, the remaining rows are skipped and the end record is not
  // written.
  for (std::size_t r = 0; ok && r < rows; ++r)
    for (int c = 0; c < cols; ++c) cell(table.Cell(r, c));
  static const char eof[] = {'\x0a', '\x00', '\x00', '\x00'};
  ok = ok && w.Put(QByteArray(eof, sizeof eof)) && w.Flush();
  if (!ok) error = WriteError(file, f.errorString());
  f.close();
  // Closing can still fail while Qt writes out its own buffer, so the device error is checked
  // after close.
  return ok && f.error() == QFileDevice::NoError;
}

bool TExcelExport::SaveToXlsx(const QString& file, bool header, const TExportTable& table, QString& error) {
  const std::size_t rows = table.RowCount();
  const int cols = table.ColumnCount();
  // Example: with a header, 1,048,575 data rows make 1,048,576 sheet rows and pass, while
  // 1,048,576 data rows are refused. Without a header, 1,048,576 data rows pass.
  if (rows + (header ? 1 : 0) > MaxXlsxRows + 1) {
    error = TooManyRowsText(rows, true);
    return false;
  }
  if (!RemoveExisting(file, error)) return false;
  // Row by row straight to the sheet file: memory stays flat whatever the list's length.
  lxw_workbook_options options{};
  options.constant_memory = LXW_TRUE;
  const QByteArray tmp = QDir::tempPath().toLocal8Bit();
  options.tmpdir = const_cast<char*>(tmp.constData());
  const QByteArray name = QFile::encodeName(file);
  lxw_workbook* book = workbook_new_opt(name.constData(), &options);
  if (!book) {
    error = WriteError(file, QStringLiteral("workbook"));
    return false;
  }
  lxw_worksheet* sheet = workbook_add_worksheet(book, nullptr);
  lxw_error rc = sheet ? LXW_NO_ERROR : LXW_ERROR_MEMORY_MALLOC_FAILED;
  lxw_row_t row = 0;
  auto put = [&](int c, const QString& text) {
    // Cells hold 32,767 characters; a longer text is cut, never between the halves of a pair.
    QString t = text;
    if (t.size() > MaxXlsxTextChars) {
      qsizetype n = MaxXlsxTextChars;
      // Example: when the 32,767th unit is the first half of a surrogate pair, the cut keeps
      // 32,766 units so no half pair remains.
      if (t.at(n - 1).isHighSurrogate()) --n;
      t.truncate(n);
    }
    const QByteArray utf8 = t.toUtf8();
    if (rc == LXW_NO_ERROR) rc = worksheet_write_string(sheet, row, static_cast<lxw_col_t>(c), utf8.constData(), nullptr);
  };
  if (header) {
    for (int c = 0; c < cols; ++c) put(c, table.Header(c));
    ++row;
  }
  for (std::size_t r = 0; rc == LXW_NO_ERROR && r < rows; ++r, ++row)
    for (int c = 0; c < cols; ++c) put(c, table.Cell(r, c));
  // The workbook is closed and freed on every path; its own error is reported only when no cell
  // failed before.
  const lxw_error closed = workbook_close(book);
  if (rc == LXW_NO_ERROR) rc = closed;
  if (rc != LXW_NO_ERROR) {
    error = WriteError(file, QString::fromUtf8(lxw_strerror(rc)));
    return false;
  }
  return true;
}

QString TExcelExport::CompleteFileName(const QString& name, bool xlsx) {
  // Example: "calls" with xlsx becomes "calls.xlsx", "calls.csv" stays as it is, and
  // "dir.v2/calls" becomes "dir.v2/calls.xls", because only dots in the file name count.
  if (name.isEmpty() || !QFileInfo(name).suffix().isEmpty()) return name;
  // "calls." has an extension, an empty one; only a name without any dot gets one.
  if (QFileInfo(name).fileName().contains(QLatin1Char('.'))) return name;
  return name + (xlsx ? QStringLiteral(".xlsx") : QStringLiteral(".xls"));
}

void TExcelExport::SetNextAnswer(const QString& name, bool xlsx) {
  g_nextAnswer = std::make_pair(name, xlsx);
}

QString TExcelExport::AskFileName(QWidget* owner) {
  QString name;
  bool xlsx = false;
  if (g_nextAnswer) {
    std::tie(name, xlsx) = *g_nextAnswer;
    g_nextAnswer.reset();
  } else {
    // The dialog opens on the .xls filter. A cancelled dialog returns an empty name, which
    // CompleteFileName passes through unchanged.
    QString selected = QString::fromUtf8(kXlsFilter);
    name = QFileDialog::getSaveFileName(owner, QStringLiteral("保存到Excel"), QString(),
                                        QString::fromUtf8(kXlsFilter) + QStringLiteral(";;") +
                                            QString::fromUtf8(kXlsxFilter),
                                        &selected, QFileDialog::DontConfirmOverwrite);
    xlsx = selected == QString::fromUtf8(kXlsxFilter);
  }
  return CompleteFileName(name, xlsx);
}
