/*
 * Parses a light tag mark-up into callbacks and also provides escaping, unquoting, colour parsing
 * and a case-insensitive substring finder. Parse scans for "<" and passes the text run before it
 * to HandleText. ParseMarkup then decides whether the "<" starts mark-up and drives OpenTag and
 * CloseTag, which share FStack. CloseTag hands each tag's collected text to OnTagEnd and appends
 * the result to the parent's text, so nested results build up toward the outermost tag. An
 * EXMLParserError ends the parse with FStack as it stood, and the next Parse clears it.
 */
#include "XMLUtils.h"

namespace {
// The scan in DecodeEntities stops once end - i exceeds this, so the longest accepted name is 32
// characters and a 33-character name leaves a literal "&".
constexpr qsizetype MaxEntityName = 32;

// Tag-name characters; isLetterOrNumber also admits non-ASCII letters and digits.
bool IsNameChar(QChar c) {
  return c.isLetterOrNumber() || c == u'_' || c == u'-' || c == u':' || c == u'.';
}

[[noreturn]] void Fail(const QString& message) {
  throw EXMLParserError(message);
}

// The character of a numeric entity name ("#65", "#x41"), or 0 when it is not one.
char32_t NumericEntity(const QString& name) {
  // "#x41" gives hex digits "41", so 0x41 ('A'); "#65" gives 65, also 'A'. A bare "#" or "#x" has
  // no digits and yields 0.
  if (name.size() < 2 || name[0] != u'#') return 0;
  const bool hex = name[1] == u'x' || name[1] == u'X';
  const QString digits = name.mid(hex ? 2 : 1);
  if (digits.isEmpty()) return 0;
  for (QChar c : digits) {
    const bool ok =
        hex ? (c.isDigit() || (c.toLower() >= u'a' && c.toLower() <= u'f')) : (c >= u'0' && c <= u'9');
    if (!ok) return 0;
  }
  // Allowing at most 8 digits keeps the value inside a uint in either base before toUInt runs.
  if (digits.size() > 8) return 0;
  bool ok = false;
  const uint code = digits.toUInt(&ok, hex ? 16 : 10);
  // Zero, values above U+10FFFF and UTF-16 surrogates are refused, so the caller gets no character
  // it cannot encode.
  if (!ok || code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return code;
}

// The five names match ignoring case, so "&AMP;" decodes too. Any name not resolved, including a
// refused number such as "#0", comes back wrapped as "?#0?".
QString NamedEntity(const QString& name) {
  const QString lower = name.toLower();
  if (lower == u"lt") return QStringLiteral("<");
  if (lower == u"gt") return QStringLiteral(">");
  if (lower == u"quot") return QStringLiteral("\"");
  if (lower == u"amp") return QStringLiteral("&");
  if (lower == u"apos") return QStringLiteral("'");
  if (const char32_t code = NumericEntity(name)) return QString::fromUcs4(&code, 1);
  return u'?' + name + u'?';
}
}  // namespace

QString TXMLParser::DecodeEntities(const QString& text) {
  // Text with no "&" is returned unchanged without copying.
  if (!text.contains(u'&')) return text;
  QString out;
  out.reserve(text.size());
  for (qsizetype i = 0; i < text.size(); ++i) {
    if (text[i] != u'&') {
      out += text[i];
      continue;
    }
    // An entity is "&name;" with a short name free of blanks; anything else is a literal "&".
    qsizetype end = i + 1;
    // The name ends at ";", a blank, another "&" or "<", or after 32 characters. In "&&amp;" the
    // first "&" stops at the second and stays literal, and the second then decodes.
    while (end < text.size() && end - i <= MaxEntityName && text[end] != u';' && !text[end].isSpace() &&
           text[end] != u'&' && text[end] != u'<')
      ++end;
    // Requiring end > i + 1 rejects "&;", which is copied through as "&" and then ";".
    if (end < text.size() && text[end] == u';' && end > i + 1) {
      out += NamedEntity(text.mid(i + 1, end - i - 1));
      // Jumps to the ";" so the loop's ++i continues after the entity.
      i = end;
    } else {
      out += u'&';
    }
  }
  return out;
}

void TXMLParser::Parse(const QString& text) {
  // Clearing here drops tags left open by an earlier parse that threw.
  FStack.clear();
  qsizetype runStart = 0;
  qsizetype pos = 0;
  while (pos < text.size()) {
    if (text[pos] != u'<') {
      ++pos;
      continue;
    }
    const qsizetype markupStart = pos;
    // The pending text is flushed before the mark-up is handled, so it lands in the tag that is
    // innermost at this point.
    HandleText(text.mid(runStart, markupStart - runStart));
    const qsizetype next = ParseMarkup(text, pos);
    if (next < 0) {  // a literal "<": it stays in the text run
      // The text before the "<" has already been delivered. The new run starts at the "<", so
      // "a<1" reaches OnText as "a" and then "<1".
      runStart = markupStart;
      pos = markupStart + 1;
      continue;
    }
    pos = runStart = next;
  }
  // Text after the last mark-up is delivered before the remaining open tags are closed.
  HandleText(text.mid(runStart));
  while (!FStack.isEmpty()) CloseTag(FStack.last().Name);
}

void TXMLParser::HandleText(const QString& raw) {
  // Adjacent tags produce no empty OnText calls. Text outside every tag goes only to OnText.
  if (raw.isEmpty()) return;
  const QString decoded = DecodeEntities(raw);
  if (OnText) OnText(decoded);
  if (!FStack.isEmpty()) FStack.last().Text += decoded;
}

void TXMLParser::OpenTag(const QString& name, const TXMLAttributes& attributes) {
  // The check comes before the push, so at most MaxDepth tags are open and opening the 101st
  // throws.
  if (FStack.size() >= MaxDepth) Fail(QStringLiteral("Too deep nesting"));
  FStack.append(TOpenTag{name, QString(), attributes});
  if (OnTagStart) OnTagStart(name, attributes);
}

void TXMLParser::CloseTag(const QString& name) {
  // Close tags must match the innermost open tag. A mismatch throws and does not close the tags in
  // between.
  if (FStack.isEmpty()) Fail(QStringLiteral("Unexpected end tag: %1").arg(name));
  const QString& expected = FStack.last().Name;
  if (expected.compare(name, Qt::CaseInsensitive) != 0)
    Fail(QStringLiteral("Unexpected end tag: expected \"%1\", actual \"%2\"").arg(expected, name));
  // Depth is taken before the pop, so a top-level tag sees 1.
  const int depth = static_cast<int>(FStack.size());
  const TOpenTag tag = FStack.takeLast();
  // Inside <p>, "<b>x</b>" adds OnTagEnd("b", "x", 2)'s return value to p's text. A top-level
  // tag's result has no parent and is dropped.
  const QString result = OnTagEnd ? OnTagEnd(tag.Name, tag.Text, depth) : tag.Text;
  if (!FStack.isEmpty()) FStack.last().Text += result;
}

// `pos` is at "<". Returns the position after the mark-up, or -1 when the "<" is plain text.
qsizetype TXMLParser::ParseMarkup(const QString& text, qsizetype pos) {
  const qsizetype n = text.size();
  // A "<" that is the last character is plain text.
  if (pos + 1 >= n) return -1;
  const QChar kind = text[pos + 1];
  // Returns the position just after the terminator, or throws when it is missing.
  const auto findOrFail = [&](const QString& what, qsizetype from) {
    const qsizetype at = text.indexOf(what, from);
    if (at < 0) Fail(QStringLiteral("Unterminated tag"));
    return at + what.size();
  };

  if (kind == u'!') {
    // A comment runs to "-->"; any other "<!" runs to the next ">".
    if (text.mid(pos, 4) == u"<!--") return findOrFail(QStringLiteral("-->"), pos + 4);
    return findOrFail(QStringLiteral(">"), pos + 2);
  }
  if (kind == u'?') return findOrFail(QStringLiteral("?>"), pos + 2);
  if (kind == u'/') {
    const qsizetype end = findOrFail(QStringLiteral(">"), pos + 2);
    // The name lies between "</" and the ">" and is trimmed, so "</b >" closes "b".
    CloseTag(text.mid(pos + 2, end - 1 - (pos + 2)).trimmed());
    return end;
  }
  // A "<" followed by a digit, a blank and the like is left as text.
  if (!kind.isLetter()) return -1;

  qsizetype i = pos + 1;
  while (i < n && IsNameChar(text[i])) ++i;
  const QString name = text.mid(pos + 1, i - pos - 1);
  TXMLAttributes attributes;
  for (;;) {
    while (i < n && text[i].isSpace()) ++i;
    // Reaching the end of the text inside a tag throws.
    if (i >= n) Fail(QStringLiteral("Unterminated tag"));
    if (text[i] == u'>') {
      OpenTag(name, attributes);
      return i + 1;
    }
    // A self-closing tag opens and closes at once, so OnTagEnd receives empty text.
    if (text[i] == u'/' && i + 1 < n && text[i + 1] == u'>') {
      OpenTag(name, attributes);
      CloseTag(name);
      return i + 2;
    }
    const qsizetype nameStart = i;
    while (i < n && !text[i].isSpace() && text[i] != u'=' && text[i] != u'>' && text[i] != u'/') ++i;
    // "<a / b>" skips the lone "/"; a leading "=" is skipped the same way.
    if (i == nameStart) {  // a stray "/" or similar: skip it
      ++i;
      continue;
    }
    // An attribute without "=" keeps an empty Value.
    TXMLAttribute attribute{text.mid(nameStart, i - nameStart), QString()};
    while (i < n && text[i].isSpace()) ++i;
    if (i < n && text[i] == u'=') {
      ++i;
      while (i < n && text[i].isSpace()) ++i;
      if (i < n && (text[i] == u'"' || text[i] == u'\'')) {
        // The value ends at the next quote of the same kind, so the other kind may appear inside
        // it; there is no escape.
        const qsizetype close = text.indexOf(text[i], i + 1);
        if (close < 0) Fail(QStringLiteral("Unterminated tag"));
        attribute.Value = DecodeEntities(text.mid(i + 1, close - i - 1));
        i = close + 1;
      } else {
        const qsizetype valueStart = i;
        while (i < n && !text[i].isSpace() && text[i] != u'>') ++i;
        attribute.Value = DecodeEntities(text.mid(valueStart, i - valueStart));
      }
    }
    attributes.append(attribute);
  }
}

QString EscapeXML(const QString& text) {
  QString out;
  out.reserve(text.size());
  for (QChar c : text) {
    switch (c.unicode()) {
      case u'"':
        out += u"&quot;";
        break;
      case u'&':
        out += u"&amp;";
        break;
      case u'<':
        out += u"&lt;";
        break;
      case u'>':
        out += u"&gt;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

QString Unquote(const QString& text) {
  QString s = text.trimmed();
  // The two ends are handled separately: "\"abc" becomes "abc". Blanks inside the quotes are kept.
  if (s.startsWith(u'"')) s.remove(0, 1);
  if (s.endsWith(u'"')) s.chop(1);
  return s;
}

std::uint32_t ParseColor(const QString& text, std::uint32_t def) {
  const QString s = text.trimmed();
  if (s.size() != 7 || s[0] != u'#') return def;
  std::uint32_t color = 0;
  for (int part = 0; part < 3; ++part) {
    bool ok = false;
    const QString digits = s.mid(1 + part * 2, 2);
    // toUInt would accept a sign or a blank; only two hexadecimal digits are a colour part.
    for (QChar c : digits)
      if (!(c.isDigit() || (c.toLower() >= u'a' && c.toLower() <= u'f')) || c.unicode() > 127) return def;
    const uint value = digits.toUInt(&ok, 16);
    if (!ok) return def;
    // "#FF8000" gives 0xFF in bits 0-7, 0x80 in bits 8-15 and 0x00 above, so the result is
    // 0x0080FF.
    color |= value << (8 * part);
  }
  return color;
}

namespace {
// Upper case one character at a time, so positions in the copy match the original.
QString UpperSameLength(const QString& text) {
  QString out = text;
  // Each QChar maps to exactly one QChar, so indexes found in the copy are valid in the original.
  for (QChar& c : out) c = c.toUpper();
  return out;
}
}  // namespace

TSubstringFinder::TSubstringFinder(const QString& pattern) : FPattern(UpperSameLength(pattern)) {}

TSubstringFinder::TMatch TSubstringFinder::Find(const QString& text) const {
  // An empty pattern yields the default TMatch {-1, 0}.
  if (FPattern.isEmpty()) return {};
  const QString upper = UpperSameLength(text);
  qsizetype first = -1;
  // Occurrences are visited left to right, overlapping ones included. For "AN" in "Banana an", 1
  // and 3 follow letters and 7 follows a blank, so Find returns {7, 2}.
  for (qsizetype at = upper.indexOf(FPattern); at >= 0; at = upper.indexOf(FPattern, at + 1)) {
    if (first < 0) first = at;
    if (at == 0 || !upper[at - 1].isLetterOrNumber()) return {at, FPattern.size()};
  }
  if (first < 0) return {};
  return {first, FPattern.size()};
}

TSubstringFinder::TParts TSubstringFinder::Split(const QString& text) const {
  const TMatch m = Find(text);
  if (m.Pos < 0) return {text, QString(), QString()};
  // After is capped at MaxAfter characters by mid.
  return {text.left(m.Pos), text.mid(m.Pos, m.Len), text.mid(m.Pos + m.Len, MaxAfter)};
}
