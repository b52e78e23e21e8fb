#pragma once
// What the window benchmarks share: the process's peak memory and painting
// a window as the screen would show it.
#include <QApplication>
#include <QWidget>
#include <sys/resource.h>

// The largest resident memory so far, in KiB.
inline long peakKb()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

// Paints the widget as the screen would show it now.
inline void paint(QWidget &w)
{
    QApplication::processEvents();
    w.grab();
}
