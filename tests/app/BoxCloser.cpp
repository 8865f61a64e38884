#include "tests/app/BoxCloser.h"

#include <QAbstractButton>
#include <QApplication>
#include <QPointer>

BoxCloser::BoxCloser()
{
    connect(&timer, &QTimer::timeout, this, &BoxCloser::look);
    timer.start(10);
}

void BoxCloser::look()
{
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box || !box->isVisible() || handling.contains(box))
        return;
    handling.append(box);
    seen.append({box->windowTitle(), box->text(), box->standardButtons()});
    // Answered from a timer of its own, so that this watch goes on meanwhile and also
    // catches a box that whileShown brings up.
    QTimer::singleShot(0, this, [this, box = QPointer<QMessageBox>(box)] {
        if (whileShown)
            whileShown();
        if (box) {
            if (QAbstractButton* close = box->button(QMessageBox::Close))
                close->click();
            else
                box->reject();
        }
        handling.removeOne(box.data());
    });
}
