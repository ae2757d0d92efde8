#pragma once
// Element controls as assistive technology sees them. Every THyperlinkControl answers with an
// accessible object whose children are its accessible elements (THyperlinkControl::
// AccessibleElements: by default every visible, clickable element, in tree order). Each child has
// a role (button or link), a name (its caption or hint), its state (focused, disabled, hot,
// pressed) and a press action that does what a click does.
//
// TAccessibleHyperlinkControl is an element control that takes the keyboard focus (Tab moves
// between its focusable elements, Enter and Space click) and tells assistive technology when the
// focused element changes.
#include <QAccessibleInterface>
#include <QAccessibleWidget>

#include "HyperlinkControl.h"

class TAccessibleHyperlinkControl : public THyperlinkControl {
  Q_OBJECT
 public:
  explicit TAccessibleHyperlinkControl(QWidget* parent = nullptr);
};

// The accessible object of an element control.
class TAccessibleControl : public QAccessibleWidget {
 public:
  explicit TAccessibleControl(THyperlinkControl* control);
  THyperlinkControl* Control() const;

  int childCount() const override;
  QAccessibleInterface* child(int index) const override;
  int indexOfChild(const QAccessibleInterface* child) const override;
  QAccessibleInterface* childAt(int x, int y) const override;
  QAccessibleInterface* focusChild() const override;
  QString text(QAccessible::Text t) const override;
};

// The accessible object of one element; made by the control on demand and deleted when the
// element leaves the control.
class TAccessibleElement : public QAccessibleInterface, public QAccessibleActionInterface {
 public:
  TAccessibleElement(THyperlinkControl* control, TBaseHyperlink* element);
  TBaseHyperlink* Element() const { return FElement; }

  bool isValid() const override;
  QObject* object() const override { return nullptr; }
  QWindow* window() const override;
  QAccessibleInterface* focusChild() const override { return nullptr; }
  QAccessibleInterface* childAt(int, int) const override { return nullptr; }
  QAccessibleInterface* parent() const override;
  QAccessibleInterface* child(int) const override { return nullptr; }
  int childCount() const override { return 0; }
  int indexOfChild(const QAccessibleInterface*) const override { return -1; }
  QString text(QAccessible::Text t) const override;
  void setText(QAccessible::Text, const QString&) override {}
  QRect rect() const override;
  QAccessible::Role role() const override;
  QAccessible::State state() const override;
  void* interface_cast(QAccessible::InterfaceType type) override;

  QStringList actionNames() const override;
  void doAction(const QString& actionName) override;
  QStringList keyBindingsForAction(const QString&) const override { return {}; }

 private:
  QPointer<THyperlinkControl> FControl;
  TBaseHyperlink* FElement;
};

// Registers the accessible-object factory of element controls (idempotent).
void InstallHyperlinkAccessibility();
