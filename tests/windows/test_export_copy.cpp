// The spreadsheet export of the history list and the copy of its recordings.
#include "calllists_fixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPushButton>
#include <QTest>

#include <atomic>
#include <thread>

#include <zlib.h>

#include "Save2Excel.h"
#include "ShellUtils.h"
#include "uCopyFile.h"

namespace {
// Returns an empty array when the file cannot be opened, so a missing file compares equal to empty
// content.
QByteArray ReadAll(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Creates any missing parent folders first, and succeeds only if every byte was written.
bool WriteFile(const QString& path, const QByteArray& bytes) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile f(path);
  return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// Spaces are stripped before decoding, so expected bytes can be written as spaced pairs.
QByteArray Hex(const char* text) {
  return QByteArray::fromHex(QByteArray(text).replace(' ', ""));
}

// Builds the expected bytes of one text cell: the fixed two-byte head, then five values written
// low byte first (text length plus 8, row, column, 0, text length), then the text. For example,
// Label(1, 4, "00:01:01") gives 04 02 10 00 01 00 04 00 00 00 08 00, followed by the eight
// characters.
QByteArray Label(int row, int col, const QByteArray& text) {
  QByteArray r = Hex("04 02");
  // Only the low 16 bits of each value reach the output, so every value passed must fit in two
  // bytes.
  auto put = [&](int v) { r.append(static_cast<char>(v & 0xff)).append(static_cast<char>(v >> 8)); };
  put(static_cast<int>(text.size()) + 8);
  put(row);
  put(col);
  put(0);
  put(static_cast<int>(text.size()));
  return r + text;
}

// A table of n rows of six short cells.
class TFakeTable : public TExportTable {
 public:
  // Every cell holds the same text and only the row count varies, which is all the limit checks
  // need.
  explicit TFakeTable(std::size_t rows, QString text = "x") : rows_(rows), text_(std::move(text)) {}
  int ColumnCount() const override { return 6; }
  std::size_t RowCount() const override { return rows_; }
  QString Header(int c) const override { return QStringLiteral("h%1").arg(c); }
  QString Cell(std::size_t, int) const override { return text_; }

 private:
  std::size_t rows_;
  QString text_;
};

// One member of a zip file, read with zlib: the workbook is checked by a reader that did not write it.
QByteArray UnzipMember(const QByteArray& zip, const QByteArray& name) {
  // Zip fields are little-endian; these helpers read 16-bit and 32-bit values at a byte offset.
  auto u16 = [&](qsizetype at) { return static_cast<quint16>(static_cast<uchar>(zip[at]) | static_cast<uchar>(zip[at + 1]) << 8); };
  auto u32 = [&](qsizetype at) { return static_cast<quint32>(u16(at)) | static_cast<quint32>(u16(at + 2)) << 16; };
  // The search starts from the archive's end record, which holds the entry count at offset 10 and
  // the start of the central directory at offset 16.
  const qsizetype end = zip.lastIndexOf(QByteArray("PK\x05\x06", 4));
  if (end < 0) return {};
  qsizetype at = u32(end + 16);
  for (int i = 0, n = u16(end + 10); i < n; ++i) {
    // Each central-directory entry must begin with its own signature; anything else ends the
    // search with an empty result.
    if (zip.mid(at, 4) != QByteArray("PK\x01\x02", 4)) return {};
    const int method = u16(at + 10);
    const quint32 packed = u32(at + 20), size = u32(at + 24);
    const int nameLen = u16(at + 28), extraLen = u16(at + 30), commentLen = u16(at + 32);
    const qsizetype local = u32(at + 42);
    // Names are compared as raw bytes, so the member path must match exactly, with forward
    // slashes.
    if (zip.mid(at + 46, nameLen) == name) {
      // The data starts after the 30-byte local header plus that header's own name and extra
      // lengths, which can differ from the central entry's.
      const qsizetype data = local + 30 + u16(local + 26) + u16(local + 28);
      const QByteArray raw = zip.mid(data, packed);
      // Method 0 means the member is stored without compression.
      if (method == 0) return raw;
      // The buffer is sized from the uncompressed size in the central entry, so a single inflate
      // call with Z_FINISH must complete the stream.
      QByteArray out(static_cast<qsizetype>(size), '\0');
      z_stream z{};
      // A negative window size makes zlib read raw deflate data with no zlib header, which is how
      // zip members hold their data.
      inflateInit2(&z, -MAX_WBITS);
      z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(raw.constData()));
      z.avail_in = static_cast<uInt>(raw.size());
      z.next_out = reinterpret_cast<Bytef*>(out.data());
      z.avail_out = static_cast<uInt>(out.size());
      const int rc = inflate(&z, Z_FINISH);
      inflateEnd(&z);
      // Anything short of a complete stream yields an empty array, which the caller's emptiness
      // check catches.
      return rc == Z_STREAM_END ? out : QByteArray();
    }
    // Steps past the 46-byte fixed part and the three variable-length fields to reach the next
    // entry.
    at += 46 + nameLen + extraLen + commentLen;
  }
  return {};
}
}  // namespace

TEST_F(CallListsTest, XlsFileByteForByte) {
  // A duration of 61 seconds makes the expected end time 09:01:01 and the shown length 00:01:01.
  // The empty second argument gives the empty cell in column 1.
  Call("王伟", "", "2014-03-05 09:00:00", 61, 1, "/rec/a.mp3");
  Start();
  ASSERT_EQ(mgr->HistoryModel()->rowCount(), 1);
  TExcelExport::SetNextAnswer(dir.filePath("calls"));  // no extension: .xls is appended
  mgr->ExportHistory();
  // The export finishes in the background, so the test waits until Exporting() turns false.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !mgr->Exporting(); }, 20000));
  const QByteArray file = ReadAll(dir.filePath("calls.xls"));

  QByteArray want = Hex("09 08 08 00 00 00 10 00 00 00 00 00");
  want += Hex("04 02 10 00 00 00 00 00 00 00 08 00 bf cd cf af d5 cb ba c5");  // "客席账号"
  const char* const header[] = {"呼叫号码", "起始时间", "结束时间", "通话时长", "录音文件"};
  // Header captions for columns 1 to 5 go through the same text conversion the export uses, so
  // only their layout is checked here.
  for (int c = 1; c < 6; ++c) want += Label(0, c, TExcelExport::CellBytes(QString::fromUtf8(header[c - 1])));
  want += Label(1, 0, Hex("cd f5 ce b0"));  // 王伟
  want += Label(1, 1, QByteArray());        // an empty cell: n 0, length 8
  want += Label(1, 2, "2014-03-05 09:00:00");
  want += Label(1, 3, "2014-03-05 09:01:01");
  want += Label(1, 4, "00:01:01");
  want += Label(1, 5, "/rec/a.mp3");
  want += Hex("0a 00 00 00");
  // Compared as spaced hex, so a mismatch shows which bytes differ.
  EXPECT_EQ(file.toHex(' '), want.toHex(' '));
  EXPECT_EQ(TExcelExport::CellBytes("通话时长"), Hex("cd a8 bb b0 ca b1 b3 a4"));

  // A name with another extension is used as it is, and an existing file is replaced.
  ASSERT_TRUE(WriteFile(dir.filePath("calls.txt"), QByteArray(5000, 'z')));
  // The written bytes match the .xls export above, so the file's content follows its name.
  TExcelExport::SetNextAnswer(dir.filePath("calls.txt"), true);
  mgr->ExportHistory();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !mgr->Exporting(); }, 20000));
  EXPECT_EQ(ReadAll(dir.filePath("calls.txt")), file);
  EXPECT_FALSE(QFileInfo::exists(dir.filePath("calls.txt.xls")));

  // Cancelled: nothing happens.
  TExcelExport::SetNextAnswer(QString());
  mgr->ExportHistory();
  // With an empty answer no export starts and nothing is shown.
  EXPECT_FALSE(mgr->Exporting());
  EXPECT_TRUE(shown.empty());
}

TEST_F(CallListsTest, XlsLimitsGiveAClearErrorAndNoBrokenFile) {
  QString error;
  const QString path = dir.filePath("big.xls");
  // A table of 65536 rows fails before the file is created. A table of 70000 rows fails without
  // touching a file already there, and 65535 rows still fit.
  EXPECT_FALSE(TExcelExport::SaveToXls(path, true, TFakeTable(65536), error));
  EXPECT_TRUE(error.contains("65535")) << error.toStdString();
  EXPECT_FALSE(QFileInfo::exists(path));  // nothing written
  ASSERT_TRUE(WriteFile(path, "keep"));
  EXPECT_FALSE(TExcelExport::SaveToXls(path, true, TFakeTable(70000), error));
  EXPECT_EQ(ReadAll(path), QByteArray("keep"));
  EXPECT_TRUE(TExcelExport::SaveToXls(path, true, TFakeTable(65535), error)) << error.toStdString();

  // Texts longer than a record holds are cut at a character boundary.
  const QByteArray cut = TExcelExport::CellBytes(QString(40000, QChar(0x738b)));  // 王, two bytes each
  EXPECT_EQ(cut.size(), 65526);
  EXPECT_EQ(cut.right(2), Hex("cd f5"));
  // With one leading single-byte character the limit is reached exactly: 1 + 32763 × 2 = 65527
  // bytes. Adding the 8 that Label adds gives 65535, the most that two bytes hold.
  EXPECT_EQ(TExcelExport::CellBytes("a" + QString(40000, QChar(0x738b))).size(), 65527);

  // A folder that cannot take the file: an error, no crash.
  EXPECT_FALSE(TExcelExport::SaveToXls(dir.filePath("no/such/folder/x.xls"), true, TFakeTable(1), error));
  EXPECT_FALSE(error.isEmpty());

  // Through the button: the error reaches the operator in an error box.
  TExcelExport::SetNextAnswer(dir.filePath("no/such/folder/calls"));
  mgr->ExportHistory();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !mgr->Exporting(); }, 20000));
  // A failed write through the button yields exactly one box, of the error kind.
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].first, TDialogMgr::dkError);
}

TEST_F(CallListsTest, XlsxReadsBackWithTheSameCells) {
  // This call is given no recording file, and the sheet shows 未录音 in its last column.
  Call("李娜", "+8613800138000", "2014-03-05 09:00:00", 61, 0);
  Call("bob", "a<b&c", "2014-03-05 10:00:00", 5, 1, "/rec/b.mp3");
  Start();
  TExcelExport::SetNextAnswer(dir.filePath("calls"), true);
  mgr->ExportHistory();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !mgr->Exporting(); }, 20000));
  const QByteArray zip = ReadAll(dir.filePath("calls.xlsx"));
  ASSERT_FALSE(zip.isEmpty());
  // The member is read back with the zlib reader above, not with the exporter's own code.
  const QString sheet = QString::fromUtf8(UnzipMember(zip, "xl/worksheets/sheet1.xml"));
  ASSERT_FALSE(sheet.isEmpty());
  // Every cell a text, in list order: header, bob (newest), 李娜.
  QStringList cells;
  qsizetype at = 0;
  // Takes the text of every <t> or <t ...> element in document order; checking the third character
  // skips other tags that begin with <t.
  while ((at = sheet.indexOf("<t", at)) >= 0) {
    const qsizetype open = sheet.indexOf('>', at) + 1, close = sheet.indexOf("</t>", open);
    if (sheet.mid(at, 3) == "<t>" || sheet.mid(at, 3) == "<t ") cells << sheet.mid(open, close - open);
    at = close;
  }
  // Texts are compared as they stand in the XML, so escaped characters stay escaped. bob comes
  // first as the newest call.
  const QStringList want{"客席账号", "呼叫号码", "起始时间", "结束时间", "通话时长", "录音文件",
                         "bob", "a&lt;b&amp;c", "2014-03-05 10:00:00", "2014-03-05 10:00:05", "00:00:05", "/rec/b.mp3",
                         "李娜", "+8613800138000", "2014-03-05 09:00:00", "2014-03-05 09:01:01", "00:01:01", "未录音"};
  EXPECT_EQ(cells, want) << sheet.toStdString();
  // No cell may be written as a number, not even the cells made only of digits.
  EXPECT_FALSE(sheet.contains("t=\"n\""));

  QString error;
  // 1048576 data rows do not fit, and the export fails without creating the file.
  EXPECT_FALSE(TExcelExport::SaveToXlsx(dir.filePath("huge.xlsx"), true, TFakeTable(1048576), error));
  EXPECT_FALSE(QFileInfo::exists(dir.filePath("huge.xlsx")));
  EXPECT_FALSE(error.isEmpty());
}

TEST(CompleteFileName, ExtensionRules) {
  // A dot in a folder name is not taken as an extension, and an empty name stays empty rather than
  // becoming ".xls".
  EXPECT_EQ(TExcelExport::CompleteFileName("/d/calls", false), "/d/calls.xls");
  EXPECT_EQ(TExcelExport::CompleteFileName("/d/calls", true), "/d/calls.xlsx");
  EXPECT_EQ(TExcelExport::CompleteFileName("/d/calls.txt", false), "/d/calls.txt");
  EXPECT_EQ(TExcelExport::CompleteFileName("/d.x/calls", false), "/d.x/calls.xls");
  EXPECT_EQ(TExcelExport::CompleteFileName("", false), "");
  // The extension check ignores case.
  EXPECT_TRUE(TExcelExport::IsXlsx("/d/A.XLSX"));
  EXPECT_FALSE(TExcelExport::IsXlsx("/d/a.xls"));
}

TEST(FileCopy, CollisionsEmptyPathsAndOrder) {
  QTemporaryDir dir;
  const QString a1 = dir.filePath("src/agent1/rec.mp3"), a2 = dir.filePath("src/agent2/rec.mp3"),
                b = dir.filePath("src/agent1/b.mp3"), out = dir.filePath("out");
  ASSERT_TRUE(WriteFile(a1, "one"));
  ASSERT_TRUE(WriteFile(a2, "two"));
  ASSERT_TRUE(WriteFile(b, "bee"));
  ASSERT_TRUE(WriteFile(out + "/b.mp3", "old"));
  unsigned notice = 999;
  // Of the five entries, the empty path and the missing file are the two failures, and the finish
  // callback receives that count.
  TFileCopyThread copy({a1, "", a2, b, dir.filePath("missing.mp3")}, out, [&](unsigned failed) { notice = failed; });
  ASSERT_TRUE(copy.WaitFinished(20000));
  EXPECT_EQ(copy.Total(), 5u);
  EXPECT_EQ(copy.Succeeded(), 3u);
  EXPECT_EQ(copy.Failed(), 2u);
  EXPECT_EQ(notice, 2u);
  // Two sources named rec.mp3 come from different folders: the first keeps its name and the second
  // gets the (0) suffix.
  EXPECT_EQ(ReadAll(out + "/rec.mp3"), "one");
  EXPECT_EQ(ReadAll(out + "/rec(0).mp3"), "two");
  EXPECT_EQ(ReadAll(out + "/b.mp3"), "old");  // never replaced
  // An existing target is kept, and the new copy takes the next free name.
  EXPECT_EQ(ReadAll(out + "/b(0).mp3"), "bee");
  EXPECT_EQ(ReadAll(a1), "one");  // sources untouched

  // Into the folder that holds the file: a copy next to it.
  ASSERT_TRUE(TFileCopyThread::CopyOne(b, QFileInfo(b).absolutePath()));
  EXPECT_EQ(ReadAll(dir.filePath("src/agent1/b(0).mp3")), "bee");
}

TEST(FileCopy, StopBetweenTwoFilesAndEmptyList) {
  QTemporaryDir dir;
  QStringList sources;
  for (int i = 0; i < 4; ++i) {
    sources << dir.filePath(QStringLiteral("src/%1.mp3").arg(i));
    ASSERT_TRUE(WriteFile(sources.last(), "x"));
  }
  ASSERT_TRUE(QDir().mkpath(dir.filePath("out")));
  bool noticed = false;
  TFileCopyThread* self = nullptr;
  std::atomic<bool> ready{false};
  // The second callback receives each file's index. It waits for ready because the copy can call
  // it before self is set on the line below.
  TFileCopyThread copy(sources, dir.filePath("out"), [&](unsigned) { noticed = true; }, [&](unsigned index) {
    while (!ready) std::this_thread::yield();
    // Stopping at index 2 leaves files 0 and 1 copied, so the callback runs before the file at
    // that index is copied.
    if (index == 2) self->Stop();
  });
  self = &copy;
  ready = true;
  ASSERT_TRUE(copy.WaitFinished(20000));
  EXPECT_EQ(copy.Succeeded(), 2u);
  EXPECT_EQ(copy.Failed(), 0u);
  EXPECT_FALSE(noticed);  // whoever stops the run is ending it
  EXPECT_FALSE(QFileInfo::exists(dir.filePath("out/2.mp3")));

  unsigned notice = 999;
  // An empty list still ends with the finish callback, reporting zero failures.
  TFileCopyThread empty({}, dir.filePath("out"), [&](unsigned failed) { notice = failed; });
  ASSERT_TRUE(empty.WaitFinished(20000));
  EXPECT_EQ(notice, 0u);
}

TEST_F(CallListsTest, SaveRecordFilesDisablesTheButtonUntilTheNotice) {
  ASSERT_TRUE(WriteFile(dir.filePath("rec/a/x.mp3"), "xx"));
  Call("alice", "p", "2014-03-05 09:00:00", 61, 1, dir.filePath("rec/a/x.mp3"));
  Start();
  const QString out = dir.filePath("out");
  QDir().mkpath(out);

  // An empty browse answer means cancelled: the button stays enabled and no copy starts.
  TShellUtils::SetNextBrowseAnswer(QString());  // cancelled: nothing starts
  mgr->btnSaveRecordFile->click();
  EXPECT_TRUE(mgr->btnSaveRecordFile->isEnabled());
  EXPECT_FALSE(mgr->Copying());

  QStringList status;
  QObject::connect(mgr.get(), &TCallListsMgr::StatusTextChanged, [&](const QString& s) { status << s; });
  TShellUtils::SetNextBrowseAnswer(out);
  mgr->btnSaveRecordFile->click();
  // The button is disabled at once and enabled again only when the copy's notice arrives.
  EXPECT_FALSE(mgr->btnSaveRecordFile->isEnabled());
  ASSERT_TRUE(QTest::qWaitFor([&] { return mgr->btnSaveRecordFile->isEnabled(); }, 20000));
  EXPECT_TRUE(shown.empty());
  EXPECT_EQ(ReadAll(out + "/x.mp3"), "xx");
  ASSERT_FALSE(status.isEmpty());
  // The progress text gives the total of one file.
  EXPECT_TRUE(status.first().contains("/ 1"));

  // A call without a recording contributes an empty entry, which fails: string 64 once.
  Call("alice", "q", "2014-03-05 10:00:00", 0, 0);
  mgr->RunHistoryQuery();
  ASSERT_TRUE(mgr->WaitLoaded(20000));
  TShellUtils::SetNextBrowseAnswer(out);
  mgr->btnSaveRecordFile->click();
  ASSERT_TRUE(QTest::qWaitFor([&] { return mgr->btnSaveRecordFile->isEnabled(); }, 20000));
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].second, QStringLiteral("某些文件复制失败,请检查原因后重试."));
  // x.mp3 already exists in the target, so this second copy lands as x(0).mp3.
  EXPECT_EQ(ReadAll(out + "/x(0).mp3"), "xx");
}
