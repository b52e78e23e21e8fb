#pragma once
#include <QApplication>
#include <QObject>
#include <QTimer>
#include <functional>
#include <memory>

// Runs `steps` on the modal dialog of type D once it is up (a file read and
// checked first may keep it a while), then closes it if the steps left it
// open. Polls every 10 ms from `context`'s thread and gives up after 5 s.
template <typename D>
void whenModalOpens(QObject *context, const std::function<void(D &)> &steps)
{
    auto *poll = new QTimer(context);
    auto tries = std::make_shared<int>(0);
    QObject::connect(poll, &QTimer::timeout, context, [poll, tries, steps] {
        auto *dlg = qobject_cast<D *>(QApplication::activeModalWidget());
        if (!dlg) {
            if (++*tries > 500)
                poll->deleteLater();
            return;
        }
        poll->stop();
        poll->deleteLater();
        steps(*dlg);
        if (dlg->isVisible())
            dlg->reject();
    });
    poll->start(10);
}
