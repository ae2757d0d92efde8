// Rich text: the mark-up the program's texts use, links and their handler, text that does not
// parse; the link handler's "vexlor?" rules.
#include <gtest/gtest.h>

#include <QTest>

#include "EventsManager.h"
#include "RichText.h"
#include "UrlHandlerU.h"

namespace {
// Walks the text's children from FirstChild along Next and returns the first one that is a
// TRTLinkHyperlink, the clickable piece a link's mark-up becomes; nullptr when no child is a link.
TRTLinkHyperlink* FirstPiece(TCustomRichText* rt) {
  for (TBaseHyperlink* e = rt->FirstChild(); e; e = e->Next())
    if (auto* p = dynamic_cast<TRTLinkHyperlink*>(e)) return p;
  return nullptr;
}
}  // namespace

// A heading span and a link are laid out inside a real hyperlink control; the checks cover the
// parsed text, the link, the piece's place and role, which handler a click reaches, and how height
// follows width.
TEST(RichText, ProgramMarkupLaysOutWithLinksAndStyles) {
  THyperlinkControl control;
  control.resize(400, 100);
  auto* rt = new TRichText;
  control.Root()->InsertChild(rt);
  // The height passed is 0; the text sets its own height from the content, while the width of 300
  // stays as given.
  rt->SetBounds(0, 0, 300, 0);
  rt->SetText(QStringLiteral(
      "<span class=\"MediumHeading\">没有客席账号</span> <a href=\"vexlor?action:createuser\">创建账号</a>"));
  // Not escaped means the mark-up parsed, so the plain text keeps only the span's and the link's
  // words and the literal space between them.
  EXPECT_FALSE(rt->ShownEscaped());
  EXPECT_EQ(rt->PlainText(), QStringLiteral("没有客席账号 创建账号"));
  // Asserted rather than expected, so LinkTarget(0) and LinkText(0) below never index a link that
  // is not there.
  ASSERT_EQ(rt->LinkCount(), 1);
  EXPECT_EQ(rt->LinkTarget(0), QByteArray("vexlor?action:createuser"));
  EXPECT_EQ(rt->LinkText(0), QStringLiteral("创建账号"));
  // Height follows the content; the link is one clickable piece inside the text.
  EXPECT_GT(rt->Height(), 10);
  EXPECT_EQ(rt->Width(), 300);
  TRTLinkHyperlink* piece = FirstPiece(rt);
  ASSERT_NE(piece, nullptr);
  EXPECT_TRUE(rt->Bounds().contains(piece->ControlRect().center()));
  EXPECT_EQ(piece->AccessibleRole(), QAccessible::Link);

  // Its own handler first; without one, the process-wide handler.
  QByteArray own, global;
  // The previous global handler is kept and put back at the end, so later tests see it unchanged.
  auto old = TRichText::SetGlobalLinkHandler([&](const QByteArray& t) { global = t; });
  // No OnLinkClick is set yet, so a direct ChildClicked falls through to the global handler.
  rt->ChildClicked(piece);
  EXPECT_EQ(global, QByteArray("vexlor?action:createuser"));
  rt->OnLinkClick = [&](TRichText*, const QByteArray& t) { own = t; };
  global.clear();
  // With OnLinkClick set, a click through the control reaches only the text's own handler; global
  // stays empty, so the own handler replaces the global one rather than running beside it.
  control.ClickElement(piece);
  EXPECT_EQ(own, QByteArray("vexlor?action:createuser"));
  EXPECT_TRUE(global.isEmpty());
  TRichText::SetGlobalLinkHandler(old);

  // The narrower it gets, the more lines.
  const int oneLine = rt->Height();
  // At 40 pixels wide the line cannot fit, so it wraps and the height must exceed the one-line
  // height measured at 300.
  rt->SetBounds(0, 0, 40, 0);
  EXPECT_GT(rt->Height(), oneLine);
}

// Each case gives the input, whether it must be shown escaped, and the expected plain text. A lone
// < or & that forms no tag still parses; a mismatched pair such as <b> closed by </i>, an unclosed
// tag or a stray closing tag shows the whole input literally; &amp; decodes to & when the mark-up
// parses.
TEST(RichText, MarkupThatDoesNotParseIsShownAsItStands) {
  struct TCase {
    QString text;
    bool escaped;
    QString plain;
  };
  const TCase cases[] = {
      {"a < b & c", false, "a < b & c"},
      {"1 <b>2</i> 3", true, "1 <b>2</i> 3"},
      {"unclosed <span class=\"x", true, "unclosed <span class=\"x"},
      {"</span>oops", true, "</span>oops"},
      {"<b>bold</b> &amp; plain", false, "bold & plain"},
      {"服务运行中...监听IP地址:192.168.1.2", false, "服务运行中...监听IP地址:192.168.1.2"},
  };
  for (const TCase& c : cases) {
    TRichText rt;
    rt.SetBounds(0, 0, 500, 0);
    rt.SetText(c.text);
    EXPECT_EQ(rt.ShownEscaped(), c.escaped) << c.text.toStdString();
    EXPECT_EQ(rt.PlainText(), c.plain) << c.text.toStdString();
    // Even text shown escaped must lay out to a positive height.
    EXPECT_GT(rt.Height(), 0) << c.text.toStdString();
  }
}

TEST(RichText, NamedStyles) {
  const TRichTextStyle* regular = FindTextStyle("regular");
  ASSERT_NE(regular, nullptr);
  EXPECT_EQ(regular->Height, 11);
  EXPECT_EQ(regular->Color, QColor(0, 0, 0));
  EXPECT_EQ(regular->LinkColor, QColor(0, 102, 255));
  EXPECT_FALSE(regular->LinkUnderline);
  EXPECT_TRUE(regular->HoverUnderline);
  // Lookup ignores letter case: the all-capitals name finds the style the mark-up writes as
  // MediumHeading.
  const TRichTextStyle* heading = FindTextStyle("MEDIUMHEADING");
  ASSERT_NE(heading, nullptr);
  EXPECT_EQ(heading->Face, "Arial");
  EXPECT_EQ(heading->Height, 13);
  EXPECT_TRUE(heading->Bold);
  EXPECT_EQ(heading->Color, QColor(51, 51, 51));
  EXPECT_EQ(heading->HoverColor, QColor(51, 51, 51));
  EXPECT_EQ(FindTextStyle("NoSuchStyle"), nullptr);
  // Every name of the table answers, each once.
  QStringList names = TextStyleNames();
  // removeDuplicates returns how many it dropped, so 0 proves each name appears once.
  EXPECT_EQ(names.removeDuplicates(), 0);
  for (const char* n : {"RegularBoldInvert", "DialpadDisplayPlaceholderMedium", "HeadingLightDisabled",
                        "ChatPosterCompactGray", "ButtonBigActionGreenDisabled", "GreenButtonHugeAction"})
    EXPECT_NE(FindTextStyle(n), nullptr) << n;
  // The six names above are samples; the table holds exactly 77 names.
  EXPECT_EQ(names.size(), 77);
}

// A local hub replaces the global EventManager so main commands are recorded, and OpenUrl records
// instead of opening. Only the lowercase command word createuser raises a command, and only url:
// hands on the rest of the target verbatim, its own ? included. A trailing space, another prefix,
// a plain web address, a bare word or an empty string all give false with nothing done.
TEST(UrlHandler, OnlyTheProgramsOwnLinksAct) {
  TEventManager hub([] { return false; });
  TEventManager* oldHub = EventManager;
  EventManager = &hub;
  std::vector<std::pair<int, std::intptr_t>> commands;
  hub.SetMainCommandTarget([&](int c, std::intptr_t p) { commands.emplace_back(c, p); });

  TUrlHandler handler;
  QStringList opened;
  handler.OpenUrl = [&](const QString& a) {
    opened << a;
    return true;
  };
  struct TCase {
    const char* target;
    bool acts;
    int commands;
    QStringList opened;
  };
  const TCase cases[] = {
      {"vexlor?action:createuser", true, 1, {}},
      {"VEXLOR?action:createuser", true, 1, {}},   // the scheme ignores letter case
      {"vexlor?Action:createuser", false, 0, {}},  // the command word does not
      {"vexlor?action:CreateUser", false, 0, {}},
      {"vexlor?action:deleteuser", false, 0, {}},
      {"vexlor?action:createuser ", false, 0, {}},
      {"vexlor?url", false, 0, {}},  // no colon
      {"vexlor?url:https://example.org/a?b=1", true, 0, {"https://example.org/a?b=1"}},
      {"tarnix?url:https://www.zelkserver.example/", false, 0, {}},
      {"https://example.org/", false, 0, {}},
      {"vexlor", false, 0, {}},
      {"", false, 0, {}},
  };
  for (const TCase& c : cases) {
    commands.clear();
    opened.clear();
    EXPECT_EQ(handler.HandleUrl(c.target), c.acts) << c.target;
    EXPECT_EQ(int(commands.size()), c.commands) << c.target;
    if (!commands.empty()) {
      // The single command is cmdOpenAgentManager with parameter 0.
      EXPECT_EQ(commands[0], (std::pair<int, std::intptr_t>(cmdOpenAgentManager, 0)));
    }
    EXPECT_EQ(opened, c.opened) << c.target;
  }

  // Installed as the rich text's handler while it lives.
  EXPECT_TRUE(TRichText::HasGlobalLinkHandler());
  commands.clear();
  TRichText rt;
  rt.SetBounds(0, 0, 300, 0);
  rt.SetText("<a href=\"vexlor?action:createuser\">go</a>");
  rt.ChildClicked(FirstPiece(&rt));
  EXPECT_EQ(commands.size(), 1u);
  // The global pointer is put back because hub is destroyed when the test ends.
  EventManager = oldHub;
}

TEST(UrlHandler, RemovesItselfWhenDestroyed) {
  { TUrlHandler handler; }
  // A handler leaving scope must unregister itself, leaving no global link handler behind.
  EXPECT_FALSE(TRichText::HasGlobalLinkHandler());
}
