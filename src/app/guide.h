#pragma once
#include <QList>
#include <QString>
#include <QUrl>

// The user's guide (docs/guide/, compiled in under :/guide): its pages in the
// order the contents list them, and which page each window's F1 opens.
// Pages are Markdown; their pictures are the PNGs zentrav-guide-shots writes
// into docs/guide/images/.
namespace Guide {

struct Page {
    QString file;  // "first-day.md"
    QString title; // "第一天：先设置什么"
};

// The contents, in reading order; every page of the guide is one of them.
const QList<Page> &pages();
// The title of a page file (empty when it is not a page of the guide).
QString titleOf(const QString &file);

// The page of a window, by its registry key (the window class, e.g.
// "TAssetMoveForm"); the contents page for keys it does not know.
QString pageForWindow(const QString &windowKey);
// Whether the window key has a page of its own.
bool hasPageForWindow(const QString &windowKey);

// The first page (the contents).
QString homePage();
// The compiled-in address of a page or picture ("qrc:/guide/…").
QUrl url(const QString &file);
// The Markdown text of a page ("" when missing).
QString markdown(const QString &file);

} // namespace Guide
