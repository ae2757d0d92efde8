/*
 * Exposes the elements of THyperlinkControl to Qt's accessibility framework. A factory gives each
 * control a TAccessibleControl whose child list puts the control's accessible elements first and
 * its child widgets after them. Each element is reached through an id that AccessibleIdOf
 * registers once per element and then reuses. A TAccessibleElement holds a guarded pointer to its
 * control and answers every query empty or invalid once the control no longer owns the element.
 */
#include "AHyperlinkControl.h"

#include <QWidget>
#include <QWindow>

TAccessibleHyperlinkControl::TAccessibleHyperlinkControl(QWidget* parent) : THyperlinkControl(parent) {
  setFocusPolicy(Qt::StrongFocus);
}

// ---------------------------------------------------------------------------------------------

TAccessibleControl::TAccessibleControl(THyperlinkControl* control)
    : QAccessibleWidget(control, control->AccessibleControlRole()) {}

THyperlinkControl* TAccessibleControl::Control() const {
  return static_cast<THyperlinkControl*>(widget());
}

int TAccessibleControl::childCount() const {
  return int(Control()->AccessibleElements().size()) + QAccessibleWidget::childCount();
}

QAccessibleInterface* TAccessibleControl::child(int index) const {
  const QList<TBaseHyperlink*> elements = Control()->AccessibleElements();
  if (index < 0) return nullptr;
  // Indexes below the element count map to elements; e.g. with 3 elements, index 4 is the second
  // child widget.
  if (index < elements.size())
    return QAccessible::accessibleInterface(Control()->AccessibleIdOf(elements[index]));
  return QAccessibleWidget::child(index - int(elements.size()));  // child widgets follow
}

int TAccessibleControl::indexOfChild(const QAccessibleInterface* child) const {
  if (!child) return -1;
  const QList<TBaseHyperlink*> elements = Control()->AccessibleElements();
  // Element interfaces are recognised by type and answered from the element list, giving -1 when
  // the element is no longer listed.
  if (auto* e = dynamic_cast<const TAccessibleElement*>(child)) return int(elements.indexOf(e->Element()));
  const int i = QAccessibleWidget::indexOfChild(child);
  return i < 0 ? -1 : i + int(elements.size());
}

QAccessibleInterface* TAccessibleControl::childAt(int x, int y) const {
  THyperlinkControl* c = Control();
  // x and y are screen coordinates, while ControlRect is in control coordinates.
  const QPoint local = c->mapFromGlobal(QPoint(x, y));
  const QList<TBaseHyperlink*> elements = c->AccessibleElements();
  // Walked from the end, so where rects overlap the last element in list order wins.
  for (auto it = elements.rbegin(); it != elements.rend(); ++it)
    if ((*it)->ControlRect().contains(local)) return QAccessible::accessibleInterface(c->AccessibleIdOf(*it));
  return QAccessibleWidget::childAt(x, y);
}

QAccessibleInterface* TAccessibleControl::focusChild() const {
  THyperlinkControl* c = Control();
  // The focused element is reported only while the control has focus and still lists that element.
  if (c->hasFocus() && c->FocusedElement() && c->AccessibleElements().contains(c->FocusedElement()))
    return QAccessible::accessibleInterface(c->AccessibleIdOf(c->FocusedElement()));
  return QAccessibleWidget::focusChild();
}

QString TAccessibleControl::text(QAccessible::Text t) const {
  QString s = QAccessibleWidget::text(t);
  // An unnamed control falls back to its Hint as the name.
  if (s.isEmpty() && t == QAccessible::Name) s = Control()->Hint;
  return s;
}

// ---------------------------------------------------------------------------------------------

TAccessibleElement::TAccessibleElement(THyperlinkControl* control, TBaseHyperlink* element)
    : FControl(control), FElement(element) {}

bool TAccessibleElement::isValid() const {
  // FControl is a QPointer, so it reads null once the control is destroyed.
  return FControl && FControl->OwnsAccessibleElement(FElement);
}

QWindow* TAccessibleElement::window() const {
  return FControl ? FControl->window()->windowHandle() : nullptr;
}

QAccessibleInterface* TAccessibleElement::parent() const {
  return FControl ? QAccessible::queryAccessibleInterface(FControl.data()) : nullptr;
}

QString TAccessibleElement::text(QAccessible::Text t) const {
  if (!isValid()) return QString();
  switch (t) {
    case QAccessible::Name:
      return FElement->AccessibleName();
    case QAccessible::Description: {
      const QString d = FElement->AccessibleDescription();
      // A description equal to the name is dropped so it is not read twice.
      return d == FElement->AccessibleName() ? QString() : d;
    }
    case QAccessible::Help:
      // Only THyperlink elements carry a hint; other elements give none.
      if (auto* h = dynamic_cast<THyperlink*>(FElement)) return h->GetHint();
      return QString();
    default:
      return QString();
  }
}

QRect TAccessibleElement::rect() const {
  if (!isValid()) return QRect();
  const QRect r = FElement->ControlRect();
  return QRect(FControl->mapToGlobal(r.topLeft()), r.size());
}

QAccessible::Role TAccessibleElement::role() const {
  return isValid() ? FElement->AccessibleRole() : QAccessible::NoRole;
}

QAccessible::State TAccessibleElement::state() const {
  QAccessible::State s;
  if (!isValid()) {
    s.invalid = true;
    return s;
  }
  // Hidden when the element is not shown in its tree or the whole control is hidden.
  s.invisible = !FElement->ShowingInTree() || !FControl->isVisible();
  s.disabled = !FElement->Enabled();
  auto* h = dynamic_cast<THyperlink*>(FElement);
  if (h) {
    s.hotTracked = h->State() == hsHot;
    s.pressed = h->State() == hsPressed;
  }
  // Only TControlHyperlink elements can take focus, and only when the control accepts focus at
  // all.
  if (auto* ch = dynamic_cast<TControlHyperlink*>(FElement); ch && FControl->focusPolicy() != Qt::NoFocus) {
    s.focusable = true;
    s.focused = FControl->hasFocus() && FControl->FocusedElement() == ch;
  }
  if (FElement->AccessibleRole() == QAccessible::Link) s.linked = true;
  return s;
}

void* TAccessibleElement::interface_cast(QAccessible::InterfaceType type) {
  if (type == QAccessible::ActionInterface) return static_cast<QAccessibleActionInterface*>(this);
  return nullptr;
}

QStringList TAccessibleElement::actionNames() const {
  if (!isValid() || !FElement->Enabled()) return {};
  return {pressAction()};
}

void TAccessibleElement::doAction(const QString& actionName) {
  if (!isValid() || actionName != pressAction()) return;
  // Elements that are not THyperlink accept the action but do nothing.
  if (auto* h = dynamic_cast<THyperlink*>(FElement)) FControl->ClickElement(h);
}

// ---------------------------------------------------------------------------------------------

QAccessible::Id THyperlinkControl::AccessibleIdOf(TBaseHyperlink* element) {
  // Linear search: each element gets one registered interface, reused on later calls.
  for (const auto& [e, id] : FAccessibleIds)
    if (e == element) return id;
  auto* iface = new TAccessibleElement(this, element);
  // Qt's registry takes ownership of the interface and hands back its id.
  const QAccessible::Id id = QAccessible::registerAccessibleInterface(iface);
  FAccessibleIds.emplace_back(element, id);
  return id;
}

namespace {
QAccessibleInterface* HyperlinkFactory(const QString& className, QObject* object) {
  Q_UNUSED(className);
  if (auto* c = qobject_cast<THyperlinkControl*>(object)) return new TAccessibleControl(c);
  return nullptr;
}
}  // namespace

void InstallHyperlinkAccessibility() {
  // A function-local static runs its initialiser once, even with concurrent calls, so the factory
  // is installed only once.
  static const bool installed = [] {
    QAccessible::installFactory(HyperlinkFactory);
    return true;
  }();
  Q_UNUSED(installed);
}
