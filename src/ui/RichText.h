#pragma once
// Rich text: an element that lays out and draws a small HTML-like mark-up with named text styles
// and clickable links.
//
// Mark-up: plain text; <span class="Style" align="left|center|right" bgcolor="#RRGGBB">;
// <a href="target" class="Style">; <font color="#RRGGBB" size="12|12px|+2|-2">; <b> <i> <u> <s>;
// <br/>; <hr color=".."/>; <img id="N" width=".." height=".."/> (an image of the image cache);
// <center>; <hl> (highlighted). Other tags show their content unchanged. Text that does not parse
// as mark-up is shown as it stands (escaped and parsed again), never dropped.
//
// A click on a link runs the rich text's own OnLinkClick when set, else the process-wide link
// handler (TUrlHandler installs it) with the link's target in UTF-8.
#include <QByteArray>
#include <QColor>
#include <QFont>
#include <QList>
#include <QString>

#include <functional>

#include "HyperlinkControl.h"

// One named text style, resolved (the table lists what each style changes from its base).
struct TRichTextStyle {
  QString Name;
  QString Face;
  int Height = 11;  // pixels
  bool Bold = false, Italic = false, Underline = false, Strike = false;
  QColor Color;
  QColor Background;  // invalid: none (transparent)
  QColor LinkColor;
  bool LinkBold = false, LinkUnderline = false;
  QColor HoverColor;
  bool HoverBold = false, HoverUnderline = false;

  QFont Font() const;
};

// The style of that name (letter case ignored); none for an unknown name.
const TRichTextStyle* FindTextStyle(const QString& name);
// Every style name, in table order.
QStringList TextStyleNames();

class TCustomRichText;

// One clickable piece of a link (a link that wraps has one piece per line).
class TRTLinkHyperlink : public THyperlink {
 public:
  TRTLinkHyperlink(int link, const QString& text);
  int LinkIndex() const { return FLink; }
  const QString& Text() const { return FText; }
  void StateChanged() override;
  QAccessible::Role AccessibleRole() const override { return QAccessible::Link; }
  QString AccessibleName() const override { return FText; }

 private:
  int FLink;
  QString FText;
};

class TCustomRichText : public TAnimatedHyperlink {
 public:
  enum TSizeFlag : unsigned { rsAutoWidth = 1, rsAutoHeight = 2 };

  // Every rich text of the program: fixed width, height following the content.
  explicit TCustomRichText(unsigned sizeFlags = rsAutoHeight);
  ~TCustomRichText() override;

  // The style of text outside any styled span ("Regular" unless changed).
  void SetDefaultStyle(const QString& name);
  QString DefaultStyle() const { return FDefaultStyle; }

  // The laid-out content.
  QSize ContentSize() const { return FContentSize; }
  QString PlainText() const;
  int LinkCount() const { return int(FLinks.size()); }
  QByteArray LinkTarget(int index) const;
  QString LinkText(int index) const;
  // Whether the last mark-up had to be escaped to show.
  bool ShownEscaped() const { return FEscaped; }

  using TBaseHyperlink::SetBounds;
  void SetBounds(const QRect& bounds) override;
  void Paint(QPainter& painter) override;
  void ChildClicked(TBaseHyperlink* child) override;
  bool IsAccessible() const override { return !FRuns.isEmpty(); }
  QAccessible::Role AccessibleRole() const override { return QAccessible::StaticText; }
  QString AccessibleName() const override { return PlainText(); }

 protected:
  // Parses the mark-up (escaping it when it does not parse), lays it out and repaints.
  void SetMarkup(const QString& markup);
  // A link was clicked; the base runs the process-wide handler.
  virtual void LinkClicked(const QByteArray& target);

 private:
  friend class TRTLinkHyperlink;
  struct TRun;
  struct TLink;
  struct TFragment;
  bool Parse(const QString& markup);
  void Layout();
  bool LinkHot(int link) const;

  unsigned FSizeFlags;
  QString FDefaultStyle = QStringLiteral("Regular");
  QString FMarkup;
  bool FEscaped = false;
  QList<TRun*> FRuns;
  QList<TLink*> FLinks;
  QList<TFragment*> FFragments;
  QSize FContentSize;
  bool FLayingOut = false;
};

class TRichText : public TCustomRichText {
 public:
  using TLinkHandler = std::function<void(TRichText*, const QByteArray& target)>;
  using TGlobalLinkHandler = std::function<void(const QByteArray& target)>;

  explicit TRichText(unsigned sizeFlags = rsAutoHeight) : TCustomRichText(sizeFlags) {}

  const QString& Text() const { return FText; }
  // Only a different text is parsed and laid out again.
  void SetText(const QString& markup);
  TLinkHandler OnLinkClick;

  // The process-wide link handler; returns the previous one. Empty: none.
  static TGlobalLinkHandler SetGlobalLinkHandler(TGlobalLinkHandler handler);
  static bool HasGlobalLinkHandler();

 protected:
  void LinkClicked(const QByteArray& target) override;

 private:
  QString FText;
};
