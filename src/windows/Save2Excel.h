#pragma once
// Spreadsheet export of a call list. Two formats:
//  - .xls: the minimal binary record form (a beginning-of-file record, one text-cell record per
//    cell with the text in the code page, an end-of-file record), written as a stream;
//  - .xlsx: a workbook through libxlsxwriter, every cell a text, for the lists too long for .xls.
// The header row comes first, then row by row what the list shows.
#include <QString>

#include <cstddef>

class QWidget;

// What is exported: a table of texts. Read from the exporting thread only.
class TExportTable {
 public:
  virtual ~TExportTable() = default;
  virtual int ColumnCount() const = 0;
  virtual std::size_t RowCount() const = 0;
  virtual QString Header(int column) const = 0;
  // Empty for a cell the row does not have.
  virtual QString Cell(std::size_t row, int column) const = 0;
};

class TExcelExport {
 public:
  // Data rows that fit: the row numbers of .xls are 16 bits wide and row 0 is the header; .xlsx
  // has 1,048,576 rows.
  static constexpr std::size_t MaxXlsRows = 65535;
  static constexpr std::size_t MaxXlsxRows = 1048575;
  // Longest cell text: the record length (text + 8) must fit 16 bits in .xls; .xlsx cells hold
  // 32,767 characters.
  static constexpr int MaxXlsTextBytes = 65535 - 8;
  static constexpr int MaxXlsxTextChars = 32767;

  // Writes `file` in the format its extension names (.xlsx, otherwise .xls). An existing file is
  // replaced. False with `error` (an operator text) when the list does not fit the format, in
  // which case nothing is touched, or when the file cannot be written.
  static bool Save(const QString& file, bool header, const TExportTable& table, QString& error);
  static bool SaveToXls(const QString& file, bool header, const TExportTable& table, QString& error);
  static bool SaveToXlsx(const QString& file, bool header, const TExportTable& table, QString& error);
  static bool IsXlsx(const QString& file);

  // The code-page bytes of a cell, cut at a character boundary to at most `maxBytes`.
  static QByteArray CellBytes(const QString& text, int maxBytes = MaxXlsTextBytes);

  // The save dialog ("保存到Excel", .xls and .xlsx, no overwrite question). The chosen name, with
  // the chosen filter's extension appended when it has none; empty when cancelled.
  static QString AskFileName(QWidget* owner);
  // The name to write: `name` unchanged when it has any extension, else with ".xls" or ".xlsx".
  static QString CompleteFileName(const QString& name, bool xlsx);
  // Test seam: the next AskFileName answers `name` (empty: cancelled) with the filter of .xlsx or
  // .xls, without a dialog.
  static void SetNextAnswer(const QString& name, bool xlsx = false);

  static QString TooManyRowsText(std::size_t rows, bool xlsx);
};
