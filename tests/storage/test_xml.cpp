/*
 * Tests TXMLParser through recording callbacks, checking event order, entity decoding, nesting
 * limits and error messages. It also checks the free helpers EscapeXML, Unquote and ParseColor and
 * the word-start search of TSubstringFinder. Parse reports text, tag starts and tag ends in
 * document order. The string an end callback returns is added to the enclosing tag's collected
 * text, and tags still open when the text ends are closed innermost first.
 */
#include <gtest/gtest.h>

#include <QStringList>

#include "XMLUtils.h"

namespace {
// Records the callbacks as one line each; an end tag returns "[tag:text]" to its parent.
struct TRecorder {
  QStringList events;
  TXMLParser parser;
  TRecorder() {
    parser.OnTagStart = [this](const QString& tag, const TXMLAttributes& attrs) {
      QString line = "start " + tag;
      for (const auto& a : attrs) line += " " + a.Name + "=" + a.Value;
      events << line;
    };
    // The returned string is what the parent tag collects in place of this element, so the span
    // below collects "[a:link]" and "[br:]".
    parser.OnTagEnd = [this](const QString& tag, const QString& text, int depth) {
      events << QString("end %1 %2 \"%3\"").arg(tag).arg(depth).arg(text);
      return "[" + tag + ":" + text + "]";
    };
    parser.OnText = [this](const QString& text) { events << "text " + text; };
  }
};

std::string Lines(const QStringList& events) {
  return events.join("\n").toStdString();
}

// Returns the parser's error message, or "no error" when Parse finished without throwing.
QString ParseError(const QString& markup) {
  TXMLParser parser;
  try {
    parser.Parse(markup);
  } catch (const EXMLParserError& e) {
    return e.Message();
  }
  return "no error";
}
}  // namespace

TEST(XMLParser, NestingCallbacksAndCollectedText) {
  TRecorder r;
  // An attribute with no value gets an empty one, and entities are decoded in attribute values and
  // in text. The end tag SPAN closes span because tag names are compared without case. Depth is 1
  // for the outer tag and 2 inside it.
  r.parser.Parse("Hi <span class=\"big\" nocopy>a &amp; <a href='x?a=1&amp;b=2'>link</a> b<br/></SPAN> tail");
  EXPECT_EQ(Lines(r.events),
            "text Hi \n"
            "start span class=big nocopy=\n"
            "text a & \n"
            "start a href=x?a=1&b=2\n"
            "text link\n"
            "end a 2 \"link\"\n"
            "text  b\n"
            "start br\n"
            "end br 2 \"\"\n"
            "end span 1 \"a & [a:link] b[br:]\"\n"
            "text  tail");
}

TEST(XMLParser, Entities) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"&lt;&GT;&quot;&amp;&apos;", "<>\"&'"},
      {"&#65;&#x42;&#X43;", "ABC"},
      {"&nbsp;", "?nbsp?"},
      {"&#xZZ;", "?#xZZ?"},
      {"&#0;", "?#0?"},
      {"a & b", "a & b"},  // not an entity: a literal ampersand
      {"&;", "&;"},
      {"&#128512;", "\xF0\x9F\x98\x80"},  // outside the basic plane
  };
  // Named entities ignore case. Unknown or invalid ones such as &nbsp;, &#xZZ; and &#0; become
  // their inner text between question marks. A lone "&" or an empty "&;" stays literal, and a code
  // point above U+FFFF becomes a surrogate pair.
  for (const auto& c : cases)
    EXPECT_EQ(TXMLParser::DecodeEntities(QString::fromUtf8(c.in)), QString::fromUtf8(c.out)) << c.in;
}

TEST(XMLParser, Errors) {
  QString deep;
  for (int i = 0; i < 100; ++i) deep += "<b>";
  EXPECT_EQ(ParseError(deep), "no error");  // 100 open tags are allowed (closed at the end)
  // The limit is 100 open tags; the 101st raises "Too deep nesting".
  EXPECT_EQ(ParseError(deep + "<i>"), "Too deep nesting");

  EXPECT_EQ(ParseError("text</b>"), "Unexpected end tag: b");
  // An end tag must close the innermost open tag, and the message names both the expected and the
  // actual tag.
  EXPECT_EQ(ParseError("<b><i>x</b></i>"), "Unexpected end tag: expected \"i\", actual \"b\"");
  EXPECT_EQ(ParseError("<b>x</B>"), "no error");
  // A quoted value left open runs to the end of the text, so the tag is unterminated.
  EXPECT_EQ(ParseError("<a href=\"x>"), "Unterminated tag");
  EXPECT_EQ(ParseError("a <b"), "Unterminated tag");
  EXPECT_EQ(ParseError("a < b, 3<4"), "no error");  // a "<" that starts no tag is text
}

TEST(XMLParser, UnclosedTagsEndAtTheEndOfTheText) {
  TRecorder r;
  r.parser.Parse("<b>x<i>y");
  // Only the last two events are checked: i closes before b, and b's text contains the "[i:y]"
  // that i returned.
  EXPECT_EQ(Lines(r.events.mid(r.events.size() - 2)), "end i 2 \"y\"\nend b 1 \"x[i:y]\"");
}

TEST(XMLText, EscapeUnquoteAndColours) {
  // The apostrophe is left as it is. The other four characters become entities that DecodeEntities
  // turns back into the same text.
  EXPECT_EQ(EscapeXML("a<b>\"c\"&d'"), "a&lt;b&gt;&quot;c&quot;&amp;d'");
  EXPECT_EQ(TXMLParser::DecodeEntities(EscapeXML("<&\">")), "<&\">");

  EXPECT_EQ(Unquote("  \"text\"  "), "text");
  // Surrounding whitespace is trimmed first, then at most one quote is removed from each end.
  EXPECT_EQ(Unquote("\"\"x\"\""), "\"x\"");  // one quote per end
  EXPECT_EQ(Unquote("plain"), "plain");

  const struct {
    const char* in;
    std::uint32_t out;
  } colours[] = {
      {"#FF8000", 33023}, {" #ff8000 ", 33023}, {"#000000", 0},  {"#0000FF", 0xFF0000},
      {"FF8000", 7},      {"#FF800", 7},        {"#FF80000", 7}, {"#GG8000", 7},
      {"#-F8000", 7},     {"# F8000", 7},       {"", 7},
  };
  // "#RRGGBB" comes back with red in the low byte: #FF8000 is 0x0080FF = 33023, and #0000FF is
  // 0xFF0000. Surrounding spaces are trimmed. A missing "#", a count other than six hex digits, or
  // a sign or space inside all return the default, 7 here.
  for (const auto& c : colours) EXPECT_EQ(ParseColor(c.in, 7), c.out) << c.in;
}

TEST(SubstringFinder, PrefersWordStarts) {
  TSubstringFinder finder("an");
  const struct {
    const char* text;
    qsizetype pos;
  } cases[] = {
      {"Anna", 0},        // starts the text
      {"banana and", 7},  // the word start wins over the earlier match
      {"banana", 1},      // no word start: the first match
      {"x-ANt", 2},       // after a separator, ignoring case
      {"none here", -1},
  };
  // In "banana and" the match at 7 starts a word and beats the one at 1. Matching ignores case,
  // and a "-" counts as a word boundary.
  for (const auto& c : cases) {
    const auto m = finder.Find(c.text);
    EXPECT_EQ(m.Pos, c.pos) << c.text;
    EXPECT_EQ(m.Len, c.pos < 0 ? 0 : 2) << c.text;
  }

  // The match is "An" at 10. After keeps only the next 1024 characters, which start with "nex".
  const auto parts = finder.Split("call with Anne" + QString(2000, 'x'));
  EXPECT_EQ(parts.Before, "call with ");
  EXPECT_EQ(parts.Match, "An");
  EXPECT_EQ(parts.After.size(), 1024);
  EXPECT_TRUE(parts.After.startsWith("nex"));
  // With no match, the whole text goes to Before.
  EXPECT_EQ(TSubstringFinder("zz").Split("abc").Before, "abc");
}
