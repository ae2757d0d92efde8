#pragma once
// A small event-driven parser of tag mark-up for the rich-text and hyperlink controls, plus the text
// helpers that go with it (escaping, unquoting, "#RRGGBB" colours, a substring finder).
#include <QList>
#include <QString>

#include <cstdint>
#include <functional>
#include <stdexcept>

// The parser's own error kind; what() holds the message (UTF-8), the parse ends.
class EXMLParserError : public std::runtime_error {
 public:
  explicit EXMLParserError(const QString& message) : std::runtime_error(message.toStdString()) {}
  QString Message() const { return QString::fromUtf8(what()); }
};

struct TXMLAttribute {
  QString Name;
  QString Value;  // entities decoded
};
using TXMLAttributes = QList<TXMLAttribute>;

// Mark-up rules: "<name attr="v" attr2='v' flag>" opens a tag, "</name>" closes the innermost one
// (names compared ignoring case), "<name/>" opens and closes at once. "<!...>" and "<?...?>" are
// skipped. A "<" not followed by a letter, "/", "!" or "?" is plain text, as is an "&" that does not
// start an entity. Tags still open at the end of the text are closed there, innermost first.
class TXMLParser {
 public:
  static constexpr int MaxDepth = 100;

  // A tag was opened.
  std::function<void(const QString& tag, const TXMLAttributes& attributes)> OnTagStart;
  // A tag was closed with its collected inner text; depth is 1 for a top-level tag. The result is
  // appended to the enclosing tag's text. Without a handler the inner text itself is appended.
  std::function<QString(const QString& tag, const QString& text, int depth)> OnTagEnd;
  // A run of text (entities decoded) between tags.
  std::function<void(const QString& text)> OnText;

  // Raises EXMLParserError: "Too deep nesting", "Unexpected end tag: %s",
  // "Unexpected end tag: expected "%s", actual "%s"", "Unterminated tag".
  void Parse(const QString& text);

  // Replaces the entities lt, gt, quot, amp, apos, &#NNN; and &#xHH; (others become "?name?").
  static QString DecodeEntities(const QString& text);

 private:
  struct TOpenTag {
    QString Name;
    QString Text;
    TXMLAttributes Attributes;
  };

  void HandleText(const QString& raw);
  void OpenTag(const QString& name, const TXMLAttributes& attributes);
  void CloseTag(const QString& name);
  qsizetype ParseMarkup(const QString& text, qsizetype pos);

  QList<TOpenTag> FStack;
};

// Each ", &, < and > becomes &quot; &amp; &lt; &gt;.
QString EscapeXML(const QString& text);
// Trims blanks and removes one double quote at each end when present.
QString Unquote(const QString& text);
// "#RRGGBB" (after trimming) as a colour value with red in the lowest byte; anything else: `def`.
std::uint32_t ParseColor(const QString& text, std::uint32_t def);

// Finds a pattern ignoring case, preferring a match at the start of a word.
class TSubstringFinder {
 public:
  struct TMatch {
    qsizetype Pos = -1;  // 0-based; -1 when none
    qsizetype Len = 0;   // 0 when none
  };
  struct TParts {
    QString Before;
    QString Match;
    QString After;  // at most MaxAfter characters
  };
  static constexpr qsizetype MaxAfter = 1024;

  explicit TSubstringFinder(const QString& pattern);
  // The first match that starts the text or follows a word separator, else the first match anywhere.
  TMatch Find(const QString& text) const;
  // Without a match the whole text is Before.
  TParts Split(const QString& text) const;

 private:
  QString FPattern;  // upper case
};
