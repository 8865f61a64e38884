#include "ui/QSelectableLabel.h"

#include <QCursor>
#include <QGuiApplication>

QSelectableLabel::QSelectableLabel(const QString& text, QWidget* parent, Qt::WindowFlags flags)
    : QLabel(text, parent, flags)
{
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    setAttribute(Qt::WA_Hover, true);
    // The text comes from a remote peer: never let it render markup or load resources.
    setTextFormat(Qt::PlainText);
}

void QSelectableLabel::enterEvent(QEvent*)
{
    QGuiApplication::setOverrideCursor(QCursor(Qt::IBeamCursor));
}

void QSelectableLabel::leaveEvent(QEvent*)
{
    QGuiApplication::restoreOverrideCursor();
}
