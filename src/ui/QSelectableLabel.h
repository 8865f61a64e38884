#pragma once

#include <QLabel>

// A label whose text the user can select and copy. While the pointer is over it, the whole
// application shows the I-beam cursor (through the override-cursor stack).
class QSelectableLabel : public QLabel
{
    Q_OBJECT

public:
    explicit QSelectableLabel(const QString& text = QString(), QWidget* parent = nullptr,
                              Qt::WindowFlags flags = Qt::WindowFlags());

protected:
    void enterEvent(QEvent* event) override;
    void leaveEvent(QEvent* event) override;
};
