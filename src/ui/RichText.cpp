/*
 * Lays out and paints a small HTML-like mark-up using a table of named text styles. Parse turns
 * the mark-up into a flat list of runs, each holding the format that was on top of a tag stack
 * when the run was made, plus a list of links. Layout breaks those runs into fragments placed on
 * lines and makes one clickable child piece for each link fragment. Paint draws the fragments and
 * uses the link pieces' hover state to pick link colours. A click on a piece ends in LinkClicked,
 * which goes to the per-object handler if one is set and otherwise to the process-wide handler.
 */
#include "RichText.h"

#include <QFontMetrics>
#include <QPainter>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <vector>

#include "ImageCacheU.h"
#include "XMLUtils.h"

// ---------------------------------------------------------------------------------------------
// The style table. Each row changes some fields of its base row; -1 (or null) keeps the base's.

namespace {
// Bit flags packed into the Style, LinkStyle and HoverStyle columns. Link and hover columns read
// only the bold and underline bits.
enum : int { fsBold = 1, fsItalic = 2, fsUnderline = 4, fsStrike = 8 };
// Marks a column that takes its value from the base row; 0 is a real value (black, or no style
// bits), so it cannot mean inherit.
constexpr int kInherit = -1;
// Used only in the Background column, where it clears any inherited background. The style is then
// drawn with no fill.
constexpr int kNone = -2;  // background: transparent

// One table row; every field except Name and Base is either a value or kInherit, and a null Face
// keeps the base's face.
struct TStyleRow {
  const char* Name;
  const char* Base;
  const char* Face;
  int Height;
  int Style;
  int Color;  // 0xRRGGBB
  int Background;
  int LinkColor, LinkStyle;
  int HoverColor, HoverStyle;
};

// clang-format off
const TStyleRow StyleRows[] = {
  {"Regular", nullptr, "Tahoma", 11, 0, 0x000000, kNone, 0x0066FF, 0, 0x0066FF, fsUnderline},
  {"MediumHeading", "Regular", "Arial", 13, fsBold, 0x333333, kInherit, 0x333333, fsBold, 0x333333, fsBold},
  {"RegularMedium", "Regular", nullptr, 12, kInherit, kInherit, kInherit, kInherit, kInherit, kInherit, kInherit},
  {"RegularBlackLink", "Regular", nullptr, kInherit, kInherit, kInherit, kInherit, 0x000000, 0, 0x000000, fsUnderline},
  {"RegularBold", "Regular", nullptr, kInherit, fsBold, kInherit, kInherit, kInherit, fsBold, kInherit, fsBold | fsUnderline},
  {"RegularBoldInvert", "RegularBold", nullptr, kInherit, kInherit, 0xFFFFFF, kInherit, 0xFFFFFF, fsBold, 0xFFFFFF, fsBold | fsUnderline},
  {"RegularBoldAlternative", "RegularBold", nullptr, kInherit, kInherit, 0x0066FF, kInherit, kInherit, kInherit, kInherit, kInherit},
  {"RegularLight", "Regular", nullptr, kInherit, kInherit, 0x666666, kInherit, kInherit, kInherit, kInherit, kInherit},
  {"RegularLighter", "Regular", nullptr, kInherit, kInherit, 0x999999, kInherit, kInherit, kInherit, kInherit, kInherit},
  {"RegularDisabled", "Regular", nullptr, kInherit, kInherit, 0xAAAAAA, kInherit, 0xAAAAAA, 0, 0xAAAAAA, 0},
  {"RegularInvert", "Regular", nullptr, kInherit, kInherit, 0xFFFFFF, kInherit, 0xFFFFFF, 0, 0xFFFFFF, fsUnderline},
  {"RegularInvertLighter", "RegularInvert", nullptr, kInherit, kInherit, 0xDDDDDD, kInherit, kInherit, kInherit, kInherit, kInherit},
  {"RegularRed", "Regular", nullptr, kInherit, kInherit, 0xCC0000, kInherit, kInherit, kInherit, kInherit, kInherit},
  {"DialpadDisplay", "Regular", "Arial", 20, kInherit, 0x333333, kInherit, kInherit, kInherit, kInherit, kInherit},
  {"DialpadDisplayPlaceholderLarge", "DialpadDisplay", nullptr, 24, kInherit, 0x999999, kInherit, kInherit, kInherit, kInherit, kInherit},
  {"DialpadDisplayPlaceholderMedium", "DialpadDisplay", nullptr, 18, kInherit, 0x999999, kInherit, kInherit, kInherit, kInherit, kInherit},
  {"DialpadDisplayLarge", "DialpadDisplay", nullptr, 24, kInherit, kInherit, kInherit, kInherit, kInherit, kInherit, kInherit},
  {"DialpadDisplayMedium", "DialpadDisplay", nullptr, 18, kInherit, kInherit, kInherit, kInherit, kInherit, kInherit, kInherit},
  {"TransferStatus", "Regular", nullptr, kInherit, kInherit, 0x666666, kInherit, kInherit, kInherit, kInherit, kInherit},
  {"ContactSelected", "Regular", nullptr, kInherit, fsBold, kInherit, kInherit, kInherit, kInherit, kInherit, kInherit},
  {"MoodBlue", "Regular", nullptr, kInherit, fsItalic, 0x0066FF, kInherit, kInherit, kInherit, kInherit, kInherit},
  {"MoodOrange", "Regular", nullptr, kInherit, fsItalic, 0xFF8800, kInherit, kInherit, kInherit, kInherit, kInherit},
  {"Small", "Regular", nullptr, 10, kInherit, kInherit, kInherit, kInherit, kInherit, kInherit, kInherit},
  {"HistoryScale", "Small", nullptr, kInherit, kInherit, 0x999999, kInherit, kInherit, kInherit, kInherit, kInherit},
  {"SmallMedium", "Small", nullptr, kInherit, fsBold, kInherit, kInherit, kInherit, kInherit, kInherit, kInherit},
  {"SmallLight", "Small", nullptr, kInherit, kInherit, 0x666666, kInherit, kInherit, kInherit, kInherit, kInherit},
  {"SmallDisabled", "Small", nullptr, kInherit, kInherit, 0xAAAAAA, kInherit, 0xAAAAAA, 0, 0xAAAAAA, 0},
  {"SmallInvert", "Small", nullptr, kInherit, kInherit, 0xFFFFFF, kInherit, 0xFFFFFF, 0, 0xFFFFFF, fsUnderline},
  {"Heading", "Regular", "Arial", 16, fsBold, 0x333333, kInherit, 0x333333, fsBold, 0x333333, fsBold | fsUnderline},
  {"HeadingAlternative", "Heading", nullptr, kInherit, kInherit, 0x0066FF, kInherit, kInherit, kInherit, kInherit, kInherit},
  {"MediumHeadingLight", "MediumHeading", nullptr, kInherit, kInherit, 0x666666, kInherit, kInherit, kInherit, kInherit, kInherit},
  {"MediumHeadingDown", "MediumHeading", nullptr, kInherit, kInherit, 0x999999, kInherit, kInherit, kInherit, kInherit, kInherit},
  {"MediumHeadingDisabled", "MediumHeading", nullptr, kInherit, kInherit, 0xAAAAAA, kInherit, 0xAAAAAA, kInherit, 0xAAAAAA, kInherit},
  {"HeadingAlternativeLight", "HeadingAlternative", nullptr, kInherit, kInherit, 0x66A3FF, kInherit, kInherit, kInherit, kInherit, kInherit},
  {"MediumHeadingInvert", "MediumHeading", nullptr, kInherit, kInherit, 0xFFFFFF, kInherit, 0xFFFFFF, kInherit, 0xFFFFFF, kInherit},
  {"HeadingInvert", "Heading", nullptr, kInherit, kInherit, 0xFFFFFF, kInherit, 0xFFFFFF, kInherit, 0xFFFFFF, kInherit},
  {"HeadingLight", "Heading", nullptr, kInherit, kInherit, 0x666666, kInherit, kInherit, kInherit, kInherit, kInherit},
  {"HeadingLightDisabled", "HeadingLight", nullptr, kInherit, kInherit, 0xAAAAAA, kInherit, kInherit, kInherit, kInherit, kInherit},
  {"SecondaryHeading", "Regular", "Arial", 14, fsBold, 0x333333, kInherit, 0x333333, fsBold, 0x333333, fsBold | fsUnderline},
  {"SecondaryHeadingLight", "SecondaryHeading", nullptr, kInherit, kInherit, 0x666666, kInherit, kInherit, kInherit, kInherit, kInherit},
  {"SecondaryHeadingInvert", "SecondaryHeading", nullptr, kInherit, kInherit, 0xFFFFFF, kInherit, 0xFFFFFF, kInherit, 0xFFFFFF, kInherit},
  {"ProfileHeading", "Heading", nullptr, 20, kInherit, kInherit, kInherit, kInherit, kInherit, kInherit, kInherit},
  {"LightHeading", "Heading", nullptr, kInherit, 0, 0x666666, kInherit, kInherit, 0, kInherit, fsUnderline},
  {"SubHeading", "Regular", nullptr, 12, fsBold, 0x666666, kInherit, kInherit, kInherit, kInherit, kInherit},
  {"ChatBody", "Regular", nullptr, 12, kInherit, kInherit, kInherit, kInherit, kInherit, kInherit, kInherit},
  {"ChatBodyGray", "ChatBody", nullptr, kInherit, kInherit, 0x888888, kInherit, kInherit, kInherit, kInherit, kInherit},
  {"ChatBodyBlue", "ChatBody", nullptr, kInherit, kInherit, 0x0066FF, kInherit, kInherit, kInherit, kInherit, kInherit},
  {"ChatHistory", "ChatBody", nullptr, kInherit, kInherit, 0x666666, kInherit, kInherit, kInherit, kInherit, kInherit},
  {"ChatTime", "Small", nullptr, kInherit, kInherit, 0x999999, kInherit, kInherit, kInherit, kInherit, kInherit},
  {"ChatTimeGray", "ChatTime", nullptr, kInherit, kInherit, 0xAAAAAA, kInherit, kInherit, kInherit, kInherit, kInherit},
  {"ChatPosterMe", "Regular", nullptr, kInherit, fsBold, 0x0066FF, kInherit, kInherit, kInherit, kInherit, kInherit},
  {"ChatPosterOther", "Regular", nullptr, kInherit, fsBold, 0x333333, kInherit, kInherit, kInherit, kInherit, kInherit},
  {"ChatPosterHighlight", "Regular", nullptr, kInherit, fsBold, 0xFF8800, kInherit, kInherit, kInherit, kInherit, kInherit},
  {"ChatPosterGray", "Regular", nullptr, kInherit, fsBold, 0x999999, kInherit, kInherit, kInherit, kInherit, kInherit},
  {"ChatPosterCompactMe", "ChatPosterMe", nullptr, 10, kInherit, kInherit, kInherit, kInherit, kInherit, kInherit, kInherit},
  {"ChatPosterCompactOther", "ChatPosterOther", nullptr, 10, kInherit, kInherit, kInherit, kInherit, kInherit, kInherit, kInherit},
  {"ChatPosterCompactGray", "ChatPosterGray", nullptr, 10, kInherit, kInherit, kInherit, kInherit, kInherit, kInherit, kInherit},
  {"CallToolbar", "Regular", nullptr, kInherit, kInherit, 0x333333, kInherit, kInherit, kInherit, kInherit, kInherit},
  {"CallToolbarInvert", "CallToolbar", nullptr, kInherit, kInherit, 0xFFFFFF, kInherit, 0xFFFFFF, kInherit, 0xFFFFFF, kInherit},
  {"CallToolbarRed", "CallToolbar", nullptr, kInherit, kInherit, 0xCC0000, kInherit, kInherit, kInherit, kInherit, kInherit},
  {"ButtonHugeAction", "Regular", "Arial", 18, fsBold, 0xFFFFFF, kInherit, 0xFFFFFF, fsBold, 0xFFFFFF, fsBold},
  {"ButtonHugeText", "Regular", "Arial", 18, 0, 0x333333, kInherit, kInherit, kInherit, kInherit, kInherit},
  {"ButtonBigText", "Regular", "Arial", 14, 0, 0x333333, kInherit, kInherit, kInherit, kInherit, kInherit},
  {"ButtonBigAction", "Regular", "Arial", 14, fsBold, 0xFFFFFF, kInherit, 0xFFFFFF, fsBold, 0xFFFFFF, fsBold},
  {"ButtonBigActionGreenDisabled", "ButtonBigAction", nullptr, kInherit, kInherit, 0xCCE8CC, kInherit, 0xCCE8CC, kInherit, 0xCCE8CC, kInherit},
  {"ButtonMediumText", "Regular", nullptr, 12, 0, 0x333333, kInherit, kInherit, kInherit, kInherit, kInherit},
  {"ButtonMediumTextLarge", "ButtonMediumText", nullptr, 13, kInherit, kInherit, kInherit, kInherit, kInherit, kInherit, kInherit},
  {"ButtonMediumTextInvert", "ButtonMediumText", nullptr, kInherit, kInherit, 0xFFFFFF, kInherit, 0xFFFFFF, kInherit, 0xFFFFFF, kInherit},
  {"ButtonMediumAction", "Regular", nullptr, 12, fsBold, 0xFFFFFF, kInherit, 0xFFFFFF, fsBold, 0xFFFFFF, fsBold},
  {"ButtonMediumActionDisabled", "ButtonMediumAction", nullptr, kInherit, kInherit, 0xDDDDDD, kInherit, 0xDDDDDD, kInherit, 0xDDDDDD, kInherit},
  {"ButtonMediumNr", "Regular", nullptr, 12, fsBold, 0x333333, kInherit, kInherit, kInherit, kInherit, kInherit},
  {"ButtonSmallAction", "Regular", nullptr, 11, fsBold, 0xFFFFFF, kInherit, 0xFFFFFF, fsBold, 0xFFFFFF, fsBold},
  {"ButtonCallToolbar", "Regular", nullptr, 11, 0, 0x333333, kInherit, kInherit, kInherit, kInherit, kInherit},
  {"ButtonCallToolbarActive", "ButtonCallToolbar", nullptr, kInherit, fsBold, 0x0066FF, kInherit, kInherit, kInherit, kInherit, kInherit},
  {"ButtonSmallText", "Regular", nullptr, 11, 0, 0x333333, kInherit, kInherit, kInherit, kInherit, kInherit},
  {"ButtonLauncher", "Regular", nullptr, 12, 0, 0x333333, kInherit, kInherit, kInherit, kInherit, kInherit},
  {"GreenButtonHugeAction", "ButtonHugeAction", nullptr, kInherit, kInherit, kInherit, kInherit, kInherit, kInherit, kInherit, kInherit},
};
// clang-format on

QColor Rgb(int v) { return QColor((v >> 16) & 0xFF, (v >> 8) & 0xFF, v & 0xFF); }

// Resolves the table into complete styles once, on first use; the vector then lives for the whole
// program, so pointers handed out by FindTextStyle stay valid.
const std::vector<TRichTextStyle>& Styles() {
  static const std::vector<TRichTextStyle> styles = [] {
    std::vector<TRichTextStyle> out;
    for (const TStyleRow& row : StyleRows) {
      TRichTextStyle s;
      // The base is looked up only among rows already resolved, so a base must appear earlier in
      // the table. An unknown base leaves the TRichTextStyle defaults in place.
      if (row.Base) {
        for (const TRichTextStyle& b : out)
          if (b.Name == QLatin1String(row.Base)) s = b;
      }
      s.Name = QString::fromLatin1(row.Name);
      if (row.Face) s.Face = QString::fromLatin1(row.Face);
      if (row.Height != kInherit) s.Height = row.Height;
      // A given Style value replaces all four flags at once. For example, RegularBold's fsBold
      // clears the italic, underline and strike flags.
      if (row.Style != kInherit) {
        s.Bold = row.Style & fsBold;
        s.Italic = row.Style & fsItalic;
        s.Underline = row.Style & fsUnderline;
        s.Strike = row.Style & fsStrike;
      }
      // Rgb splits 0xRRGGBB into bytes, so 0x0066FF becomes red 0, green 102, blue 255.
      if (row.Color != kInherit) s.Color = Rgb(row.Color);
      // For example, RegularBoldInvert starts from RegularBold, which starts from Regular. It ends
      // up with Tahoma at 11 px, bold, and white text and link colour, with bold plus underline on
      // hover.
      if (row.Background == kNone)
        s.Background = QColor();
      else if (row.Background != kInherit)
        s.Background = Rgb(row.Background);
      if (row.LinkColor != kInherit) s.LinkColor = Rgb(row.LinkColor);
      if (row.LinkStyle != kInherit) {
        s.LinkBold = row.LinkStyle & fsBold;
        s.LinkUnderline = row.LinkStyle & fsUnderline;
      }
      if (row.HoverColor != kInherit) s.HoverColor = Rgb(row.HoverColor);
      if (row.HoverStyle != kInherit) {
        s.HoverBold = row.HoverStyle & fsBold;
        s.HoverUnderline = row.HoverStyle & fsUnderline;
      }
      out.push_back(s);
    }
    return out;
  }();
  return styles;
}

// Holds the process-wide link handler, created empty on first use and shared by every rich text.
TRichText::TGlobalLinkHandler& GlobalHandler() {
  static TRichText::TGlobalLinkHandler handler;
  return handler;
}
}  // namespace

// Builds the QFont that text in this style is drawn with. The size is set in pixels from Height,
// not in points.
QFont TRichTextStyle::Font() const {
  QFont f;
  // The named face when the system has it; otherwise fontconfig's choice, which also covers CJK.
  f.setFamilies({Face, QFont().family()});
  f.setPixelSize(Height);
  f.setBold(Bold);
  f.setItalic(Italic);
  f.setUnderline(Underline);
  f.setStrikeOut(Strike);
  return f;
}

// Linear search with letter case ignored; returns a pointer into the static table, or null when no
// style has that name.
const TRichTextStyle* FindTextStyle(const QString& name) {
  for (const TRichTextStyle& s : Styles())
    if (s.Name.compare(name, Qt::CaseInsensitive) == 0) return &s;
  return nullptr;
}

// Names come out in table order.
QStringList TextStyleNames() {
  QStringList out;
  for (const TRichTextStyle& s : Styles()) out << s.Name;
  return out;
}

// ---------------------------------------------------------------------------------------------

struct TCustomRichText::TRun {
  // Text holds Content; Break, Rule and Image runs use only the format fields and, for images,
  // ImageNo and ImageSize.
  enum TKind { Text, Break, Rule, Image } Kind = Text;
  QString Content;
  QFont Font;
  QColor Color;
  QColor Background;
  // Index into FLinks, or -1 when the run is not inside an <a>.
  int Link = -1;
  int Align = 0;  // 0 left, 1 centre, 2 right
  // Image id passed to the image cache for both size lookup and drawing.
  std::uint32_t ImageNo = 0;
  QSize ImageSize;
};

// One <a> element: its target in UTF-8, its resolved style (used for hover colours at paint time),
// and Text, the concatenation of its text runs.
struct TCustomRichText::TLink {
  QByteArray Target;
  QString Alt;
  TRichTextStyle Style;
  QString Text;
};

// A laid-out piece of one run on one line. Its Run points into FRuns, so Layout must run after any
// Parse that replaces the runs.
struct TCustomRichText::TFragment {
  // Layout sets x and width while placing, then y and height (the full line height) in its second
  // pass. Coordinates are relative to the rich text's own top-left.
  QRect Rect;
  // Absolute y of the line's baseline in the same coordinates as Rect; text and images are drawn
  // relative to it.
  int Baseline = 0;
  const TRun* Run = nullptr;
  QString Text;
};

// Makes the piece clickable with a hand cursor. Its text is used only as its accessible name.
TRTLinkHyperlink::TRTLinkHyperlink(int link, const QString& text) : FLink(link), FText(text) {
  SetFlag(hfClickable, true);
  Cursor = Qt::PointingHandCursor;
}

// Paint shows a link as hot when any of its pieces is not in the normal state, so the whole rich
// text must redraw for a wrapped link to change colour on every line.
void TRTLinkHyperlink::StateChanged() {
  // Every piece of the link changes colour together: repaint the whole rich text.
  if (auto* rt = dynamic_cast<TCustomRichText*>(Parent()))
    rt->Invalidate();
  else
    Invalidate();
}

TCustomRichText::TCustomRichText(unsigned sizeFlags) : FSizeFlags(sizeFlags) {}

// Runs, links and fragments are plain heap objects owned by this object, so they are freed here by
// hand.
TCustomRichText::~TCustomRichText() {
  qDeleteAll(FFragments);
  qDeleteAll(FRuns);
  qDeleteAll(FLinks);
}

// Re-parses the current mark-up so the new base style applies. The mark-up is copied first because
// SetMarkup overwrites FMarkup.
void TCustomRichText::SetDefaultStyle(const QString& name) {
  FDefaultStyle = name;
  const QString m = FMarkup;
  FMarkup.clear();
  SetMarkup(m);
}

// Only text and breaks contribute; rules and images add nothing. The result also serves as the
// accessible name.
QString TCustomRichText::PlainText() const {
  QString out;
  for (const TRun* r : FRuns) {
    if (r->Kind == TRun::Text)
      out += r->Content;
    else if (r->Kind == TRun::Break)
      out += QLatin1Char('\n');
  }
  return out;
}

// An index outside the link list gives an empty target rather than failing.
QByteArray TCustomRichText::LinkTarget(int index) const {
  return index >= 0 && index < FLinks.size() ? FLinks[index]->Target : QByteArray();
}

QString TCustomRichText::LinkText(int index) const {
  return index >= 0 && index < FLinks.size() ? FLinks[index]->Text : QString();
}

// Builds new runs and links in locals and swaps them in only when the XML parses. A failed parse
// returns false and leaves the previous content in place.
bool TCustomRichText::Parse(const QString& markup) {
  // The format in force at one nesting level of tags: the style it came from plus the font,
  // colours, link index and alignment that new runs copy.
  struct TFormat {
    TRichTextStyle Style;
    QFont Font;
    QColor Color;
    QColor Background;
    int Link = -1;
    int Align = 0;
  };
  const TRichTextStyle* base = FindTextStyle(FDefaultStyle);
  if (!base) base = FindTextStyle(QStringLiteral("Regular"));
  // The bottom entry holds the default style (or Regular when that name is unknown) and is never
  // popped.
  std::vector<TFormat> stack(1);
  stack[0].Style = *base;
  stack[0].Font = base->Font();
  stack[0].Color = base->Color;
  stack[0].Background = base->Background;

  QList<TRun*> runs;
  QList<TLink*> links;
  // Replaces font and text colour from the style. The background changes only when the style has
  // one, so a span inside a coloured span keeps the outer fill.
  auto applyStyle = [](TFormat& f, const TRichTextStyle& s) {
    f.Style = s;
    f.Font = s.Font();
    f.Color = s.Color;
    if (s.Background.isValid()) f.Background = s.Background;
  };
  // Attribute names match with letter case ignored, and the first match wins. A missing attribute
  // gives an empty string.
  auto attr = [](const TXMLAttributes& attrs, const char* name) {
    for (const TXMLAttribute& a : attrs)
      if (a.Name.compare(QLatin1String(name), Qt::CaseInsensitive) == 0) return a.Value;
    return QString();
  };
  // 0xFFFFFFFF is passed as ParseColor's default and treated as "not a colour", so the caller's
  // colour is kept. Otherwise the low byte of the result becomes red and the third byte blue.
  auto color = [](const QString& text, const QColor& def) {
    const std::uint32_t v = ParseColor(text, 0xFFFFFFFFu);
    return v == 0xFFFFFFFFu ? def : QColor(v & 0xFF, (v >> 8) & 0xFF, (v >> 16) & 0xFF);
  };
  // Each new run snapshots the top of the format stack, so later tags never change runs already
  // made.
  auto push = [&](TRun::TKind kind) {
    auto* r = new TRun;
    r->Kind = kind;
    const TFormat& f = stack.back();
    r->Font = f.Font;
    r->Color = f.Color;
    r->Background = f.Background;
    r->Link = f.Link;
    r->Align = f.Align;
    runs.append(r);
    return r;
  };

  TXMLParser parser;
  // Every start tag, known or not, pushes a copy of the current format, possibly changed. That
  // keeps pushes paired with the pops in OnTagEnd.
  parser.OnTagStart = [&](const QString& tagName, const TXMLAttributes& attrs) {
    TFormat f = stack.back();
    const QString tag = tagName.toLower();
    // Each <a> gets the next link index. Its style comes from its class when that names a style,
    // otherwise from the enclosing format.
    if (tag == QLatin1String("a")) {
      auto* link = new TLink;
      link->Style = f.Style;
      if (const TRichTextStyle* s = FindTextStyle(attr(attrs, "class"))) link->Style = *s;
      link->Target = attr(attrs, "href").toUtf8();
      // The alt text is kept only for targets starting with "skype:" in any letter case.
      if (link->Target.toLower().startsWith("skype:")) link->Alt = attr(attrs, "alt");
      links.append(link);
      f.Link = int(links.size()) - 1;
      applyStyle(f, link->Style);
      // Link colour, bold and underline give the normal look; the hover look is applied at paint
      // time from the link's style.
      f.Color = link->Style.LinkColor;
      f.Font.setBold(link->Style.LinkBold);
      f.Font.setUnderline(link->Style.LinkUnderline);
    } else if (tag == QLatin1String("span")) {
      if (const TRichTextStyle* s = FindTextStyle(attr(attrs, "class"))) applyStyle(f, *s);
      const QString align = attr(attrs, "align").toLower();
      if (align == QLatin1String("center")) f.Align = 1;
      if (align == QLatin1String("right")) f.Align = 2;
      if (align == QLatin1String("left")) f.Align = 0;
      f.Background = color(attr(attrs, "bgcolor"), f.Background);
    } else if (tag == QLatin1String("font")) {
      f.Color = color(attr(attrs, "color"), f.Color);
      const QString size = attr(attrs, "size").trimmed();
      bool ok = false;
      // A signed size is relative to the font's actual pixel size. For example, 11 px with "+2"
      // gives 13 px, while "-9" gives max(4, 2), which is 4 px.
      if (size.startsWith(QLatin1Char('+')) || size.startsWith(QLatin1Char('-'))) {
        const int d = size.toInt(&ok);
        if (ok) f.Font.setPixelSize(std::max(4, QFontInfo(f.Font).pixelSize() + d));
      } else if (size.endsWith(QLatin1String("px"), Qt::CaseInsensitive)) {
        // "px" sets a pixel size; a bare positive number sets a point size; anything unparsable
        // leaves the size alone.
        const int px = size.chopped(2).toInt(&ok);
        if (ok && px > 0) f.Font.setPixelSize(px);
      } else if (!size.isEmpty()) {
        const int pt = size.toInt(&ok);
        if (ok && pt > 0) f.Font.setPointSize(pt);
      }
    } else if (tag == QLatin1String("b")) {
      f.Font.setBold(true);
    } else if (tag == QLatin1String("i")) {
      f.Font.setItalic(true);
    } else if (tag == QLatin1String("u")) {
      f.Font.setUnderline(true);
    } else if (tag == QLatin1String("s") || tag == QLatin1String("ks")) {
      f.Font.setStrikeOut(true);
    } else if (tag == QLatin1String("center")) {
      f.Align = 1;
    } else if (tag == QLatin1String("hl") || tag == QLatin1String("alertmatch")) {
      // Highlight tags get a fixed light yellow background.
      f.Background = QColor(255, 236, 140);
    }
    stack.push_back(f);
    // These runs are made after the push, so they carry the format of their own tag, including a
    // span-like bgcolor applied above.
    if (tag == QLatin1String("br")) {
      push(TRun::Break);
    } else if (tag == QLatin1String("hr")) {
      TRun* r = push(TRun::Rule);
      // The rule colour comes only from the hr's own color attribute, with light grey when it is
      // missing or does not parse.
      r->Color = color(attr(attrs, "color"), QColor(200, 200, 200));
    } else if (tag == QLatin1String("img")) {
      TRun* r = push(TRun::Image);
      r->ImageNo = attr(attrs, "id").toUInt();
      TImageCache& cache = ImageCache();
      // A missing or non-positive width or height is taken from the image cache, each dimension
      // separately.
      int w = attr(attrs, "width").toInt(), h = attr(attrs, "height").toInt();
      if (w <= 0) w = cache.ImageWidth(r->ImageNo);
      if (h <= 0) h = cache.ImageHeight(r->ImageNo);
      r->ImageSize = QSize(w, h);
    }
  };
  parser.OnTagEnd = [&](const QString&, const QString&, int) {
    // The bottom format is kept, so extra end tags cannot empty the stack.
    if (stack.size() > 1) stack.pop_back();
    return QString();
  };
  parser.OnText = [&](const QString& text) {
    if (text.isEmpty()) return;
    // Line ends in the mark-up are blanks, as in HTML.
    QString t = text;
    // Each CR and each LF becomes one blank, so "\r\n" turns into two blanks.
    t.replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
    push(TRun::Text)->Content = t;
  };
  // On a parse error every run and link made so far is freed, and the method reports failure.
  try {
    parser.Parse(markup);
  } catch (const EXMLParserError&) {
    qDeleteAll(runs);
    qDeleteAll(links);
    return false;
  }
  // A link's text is built from all its text runs in order, even when styled sub-tags split it
  // into several runs.
  for (TRun* r : runs)
    if (r->Link >= 0 && r->Kind == TRun::Text) links[r->Link]->Text += r->Content;
  // The old runs are freed here, and the fragments still point at them until the next Layout.
  qDeleteAll(FRuns);
  qDeleteAll(FLinks);
  FRuns = runs;
  FLinks = links;
  return true;
}

// Always lays out and repaints, even when the mark-up is unchanged.
void TCustomRichText::SetMarkup(const QString& markup) {
  FMarkup = markup;
  FEscaped = false;
  if (!Parse(markup)) {
    // Shown as it stands rather than lost.
    FEscaped = true;
    // The escaped text is tried next so bad mark-up is still shown as written. If even that fails
    // the runs are emptied and nothing is drawn.
    if (!Parse(EscapeXML(markup))) {
      qDeleteAll(FRuns);
      FRuns.clear();
    }
  }
  Layout();
  Invalidate();
}

// Rebuilds fragments and link pieces from FRuns in two passes. The first places fragments
// horizontally and breaks lines; the second assigns y, applies alignment and creates one link
// piece per linked fragment.
void TCustomRichText::Layout() {
  // Set so the SetBounds call at the end does not start a nested Layout.
  FLayingOut = true;
  // The old link pieces go; new ones are made for the new lines.
  for (TBaseHyperlink* ch = FirstChild(); ch;) {
    TBaseHyperlink* next = ch->Next();
    // Only link pieces are deleted; other children stay. The next piece is fetched first because
    // deleting unlinks the current one.
    if (dynamic_cast<TRTLinkHyperlink*>(ch)) delete ch;
    ch = next;
  }
  qDeleteAll(FFragments);
  FFragments.clear();

  const bool autoWidth = FSizeFlags & rsAutoWidth;
  // Auto width never wraps. A fixed width is at least 1 so the wrap test never compares against
  // zero or a negative width.
  const int maxWidth = autoWidth ? INT_MAX : std::max(1, Width());
  struct TLine {
    int First = 0;  // index into FFragments
    int Ascent = 0, Descent = 0, Width = 0;
    int Align = 0;
  };
  // Starts with one empty line. A line's fragments run from its First up to the next line's First.
  std::vector<TLine> lines(1);
  int x = 0;
  auto newLine = [&] {
    lines.push_back(TLine());
    lines.back().First = int(FFragments.size());
    x = 0;
  };
  // Adds width w at the current x on the last line and grows the line's ascent and descent to fit.
  auto place = [&](const TRun* run, const QString& text, int w, int ascent, int descent) {
    TLine& line = lines.back();
    // A line takes its alignment from the run of its first fragment.
    if (line.First == int(FFragments.size())) line.Align = run->Align;
    // Continue the last fragment when it is of the same run.
    TFragment* last = FFragments.isEmpty() ? nullptr : FFragments.back();
    // A text run that continues on the same line extends its last fragment, so one run gives one
    // fragment per line.
    if (run->Kind == TRun::Text && last && int(FFragments.size()) > line.First && last->Run == run) {
      last->Text += text;
      last->Rect.setWidth(last->Rect.width() + w);
    } else {
      auto* f = new TFragment;
      f->Run = run;
      f->Text = text;
      f->Rect = QRect(x, 0, w, 0);
      FFragments.append(f);
    }
    line.Ascent = std::max(line.Ascent, ascent);
    line.Descent = std::max(line.Descent, descent);
    x += w;
    line.Width = x;
  };

  for (const TRun* run : FRuns) {
    switch (run->Kind) {
      // A break gives the line it ends at least its own font's height, so "<br/><br/>" leaves an
      // empty line of that height.
      case TRun::Break: {
        const QFontMetrics fm(run->Font);
        TLine& line = lines.back();
        line.Ascent = std::max(line.Ascent, fm.ascent());
        line.Descent = std::max(line.Descent, fm.descent());
        newLine();
        break;
      }
      // A rule sits alone on its line, 6 px tall (3 above and 3 below the baseline), spanning the
      // full width or 1 px in auto-width mode.
      case TRun::Rule:
        if (x > 0) newLine();
        place(run, QString(), autoWidth ? 1 : maxWidth, 3, 3);
        newLine();
        break;
      // An image's height is its ascent, so its bottom sits on the baseline. It wraps only when
      // the line already has content, so an image wider than the line still goes on an empty line.
      case TRun::Image: {
        const int w = run->ImageSize.width(), h = run->ImageSize.height();
        if (x > 0 && x + w > maxWidth) newLine();
        place(run, QString(), w, h, 0);
        break;
      }
      case TRun::Text: {
        const QFontMetrics fm(run->Font);
        // Splits at Unicode line-break opportunities, so each token is a word with its trailing
        // blanks.
        QTextBoundaryFinder finder(QTextBoundaryFinder::Line, run->Content);
        qsizetype start = 0;
        while (start < run->Content.size()) {
          qsizetype end = finder.toNextBoundary();
          // A missing or non-advancing boundary takes the rest of the text, which guarantees the
          // loop ends.
          if (end < 0 || end <= start) end = run->Content.size();
          const QString token = run->Content.mid(start, end - start);
          start = end;
          const int w = fm.horizontalAdvance(token);
          // A token wraps only if it is not all blanks. For example, with width 100, x 90 and
          // "world " 40 wide, it moves to a new line at x 0.
          if (x > 0 && x + w > maxWidth && !token.trimmed().isEmpty()) newLine();
          // A blank-only token at the start of any line after the first is dropped. A token wider
          // than the line still goes on an empty line and overflows.
          if (x == 0 && token.trimmed().isEmpty() && lines.size() > 1) continue;  // no blank at a line start
          place(run, token, w, fm.ascent(), fm.descent());
        }
        break;
      }
    }
  }

  // Vertical placement, alignment and the link pieces.
  int y = 0, widest = 0;
  // Lines with no fragments and no height, such as the one opened after a final break or rule,
  // take no space.
  for (size_t i = 0; i < lines.size(); ++i) {
    TLine& line = lines[i];
    const int end = i + 1 < lines.size() ? lines[i + 1].First : int(FFragments.size());
    if (end == line.First && line.Ascent == 0) continue;
    const int height = line.Ascent + line.Descent;
    int shift = 0;
    // For example, a 120 px line in a 200 px width shifts 40 px when centred or 80 px when
    // right-aligned. A negative shift from an overflowing line is clamped to 0 below.
    if (!autoWidth && line.Align == 1) shift = (maxWidth - line.Width) / 2;
    if (!autoWidth && line.Align == 2) shift = maxWidth - line.Width;
    for (int k = line.First; k < end; ++k) {
      TFragment* f = FFragments[k];
      // Every fragment on the line takes the full line height, so backgrounds fill the line and
      // link pieces cover it.
      f->Rect = QRect(f->Rect.left() + std::max(0, shift), y, f->Rect.width(), height);
      f->Baseline = y + line.Ascent;
    }
    widest = std::max(widest, line.Width);
    y += height;
  }
  FContentSize = QSize(widest, y);
  // Each linked fragment except rules becomes one child piece. A link wrapped over three lines
  // gets three pieces, and a linked image gets one with empty text.
  for (const TFragment* f : FFragments) {
    if (f->Run->Link < 0 || f->Run->Kind == TRun::Rule) continue;
    auto* piece = new TRTLinkHyperlink(f->Run->Link, f->Text.trimmed());
    piece->SetBounds(f->Rect);
    InsertChild(piece);
  }

  // The size follows the content where asked.
  QRect b = Bounds();
  // Only the dimensions named by the size flags follow the content; the others keep their current
  // bounds.
  if (autoWidth) b.setWidth(FContentSize.width());
  if (FSizeFlags & rsAutoHeight) b.setHeight(FContentSize.height());
  // The base SetBounds is called directly so this object's override does not start another Layout.
  TAnimatedHyperlink::SetBounds(b);
  FLayingOut = false;
}

// Re-wraps only when the width really changes. This is skipped during Layout and in auto-width
// mode, where the width comes from the content.
void TCustomRichText::SetBounds(const QRect& bounds) {
  const bool widthChanged = bounds.width() != Width();
  TAnimatedHyperlink::SetBounds(bounds);
  if (widthChanged && !FLayingOut && !(FSizeFlags & rsAutoWidth)) Layout();
}

// A link is hot while any of its pieces is hovered or pressed, so all of its lines light up
// together.
bool TCustomRichText::LinkHot(int link) const {
  for (TBaseHyperlink* ch = FirstChild(); ch; ch = ch->Next())
    if (auto* piece = dynamic_cast<TRTLinkHyperlink*>(ch); piece && piece->LinkIndex() == link && piece->State() != hsNormal)
      return true;
  return false;
}

// Draws each fragment's background and then its content, all within the object's bounds. Paint is
// driven only by the fragments, so it shows whatever the last Layout produced.
void TCustomRichText::Paint(QPainter& p) {
  p.save();
  // Fragment coordinates are local, so the painter moves to the object's top-left and clips to its
  // size.
  p.translate(Bounds().topLeft());
  p.setClipRect(QRect(QPoint(), Bounds().size()), Qt::IntersectClip);
  for (const TFragment* f : FFragments) {
    const TRun* r = f->Run;
    if (r->Background.isValid()) p.fillRect(f->Rect, r->Background);
    switch (r->Kind) {
      case TRun::Rule:
        p.setPen(r->Color);
        p.drawLine(f->Rect.left(), f->Rect.center().y(), f->Rect.right(), f->Rect.center().y());
        break;
      case TRun::Image:
        // The image's top is its baseline minus its height, matching the ascent it was given
        // during layout.
        ImageCache().Draw(p, r->ImageNo, f->Rect.left(), f->Baseline - r->ImageSize.height(), r->ImageSize.width(),
                          r->ImageSize.height());
        break;
      case TRun::Text: {
        QFont font = r->Font;
        QColor colour = r->Color;
        // Hot links take the hover colour, bold and underline from their link's style instead of
        // the normal look stored in the run.
        if (r->Link >= 0 && LinkHot(r->Link)) {
          const TRichTextStyle& s = FLinks[r->Link]->Style;
          colour = s.HoverColor;
          font.setBold(s.HoverBold);
          font.setUnderline(s.HoverUnderline);
        }
        // A disabled rich text draws all text in grey, overriding link and hover colours; rules
        // keep their own colour.
        if (!Enabled()) colour = QColor(160, 160, 160);
        p.setFont(font);
        p.setPen(colour);
        p.drawText(QPoint(f->Rect.left(), f->Baseline), f->Text);
        break;
      }
      case TRun::Break:
        break;
    }
  }
  p.restore();
  PaintChildren(p);  // the link pieces draw nothing themselves
}

// A click on a link piece becomes a LinkClicked with that piece's target; any other child goes to
// the base class.
void TCustomRichText::ChildClicked(TBaseHyperlink* child) {
  if (auto* piece = dynamic_cast<TRTLinkHyperlink*>(child)) {
    const QByteArray target = LinkTarget(piece->LinkIndex());
    LinkClicked(target);
    return;
  }
  TAnimatedHyperlink::ChildClicked(child);
}

void TCustomRichText::LinkClicked(const QByteArray& target) {
  // Calls a copy of the handler, so a handler that calls SetGlobalLinkHandler during the call is
  // not destroyed while it runs.
  if (TRichText::TGlobalLinkHandler h = GlobalHandler()) h(target);
}

// ---------------------------------------------------------------------------------------------

void TRichText::SetText(const QString& markup) {
  // Only a different text is parsed and laid out again.
  if (markup == FText) return;
  FText = markup;
  SetMarkup(markup);
}

// A per-object handler, when set, replaces the process-wide one for this rich text.
void TRichText::LinkClicked(const QByteArray& target) {
  if (OnLinkClick)
    OnLinkClick(this, target);
  else
    TCustomRichText::LinkClicked(target);
}

TRichText::TGlobalLinkHandler TRichText::SetGlobalLinkHandler(TGlobalLinkHandler handler) {
  // Moves the current handler out to return it, then installs the new one. Passing an empty
  // function removes the handler.
  TGlobalLinkHandler old = std::move(GlobalHandler());
  GlobalHandler() = std::move(handler);
  return old;
}

// True when a process-wide handler is installed, whether or not any rich text has been created.
bool TRichText::HasGlobalLinkHandler() { return bool(GlobalHandler()); }
