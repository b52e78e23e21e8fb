/*
 * Exports the compiled-in guide as standalone HTML. writeGuideHtml turns each page from
 * Guide::pages() into HTML through pageHtml and writes it under its file name with .md swapped for
 * .html. It then copies every file from the :/guide/images resource into images/. The first
 * failure stops the run and is reported on standard error.
 */
#include "guidehtml.h"
#include "app/guide.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTextDocument>
#include <cstdio>

namespace {
// Always returns false, so callers can report and return in one statement.
bool fail(const QString &what)
{
    std::fprintf(stderr, "%s\n", qPrintable(what));
    return false;
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    // A short write counts as a failure, like a failed open.
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size())
        return fail(QStringLiteral("cannot write %1: %2").arg(path, f.errorString()));
    return true;
}

// One page: Qt's own Markdown reader and HTML writer, the same reading the
// help window shows; links to other pages lead to their .html.
QString pageHtml(const Guide::Page &page)
{
    QTextDocument doc;
    doc.setMarkdown(Guide::markdown(page.file));
    doc.setMetaInformation(QTextDocument::DocumentTitle, QStringLiteral("Zentrav 使用手册 — %1").arg(page.title));
    QString html = doc.toHtml();
    // A colon anywhere stops the match, so only scheme-less links change, fragment kept:
    // "setup.md#keys" becomes "setup.html#keys".
    static const QRegularExpression mdLink(QStringLiteral("href=\"([^\":]+)\\.md(#[^\"]*)?\""));
    html.replace(mdLink, QStringLiteral("href=\"\\1.html\\2\""));
    const QString head = QStringLiteral("<meta name=\"viewport\" content=\"width=device-width\" />"
                                        "<style>body{max-width:60em;margin:auto;padding:1em}img{max-width:100%;height:auto}</style>");
    html.replace(QStringLiteral("</head>"), head + QStringLiteral("</head>"));
    return html;
}
} // namespace

bool writeGuideHtml(const QString &folder)
{
    QDir out(folder);
    // mkpath also creates the folder itself when missing.
    if (!out.mkpath(QStringLiteral("images")))
        return fail(QStringLiteral("cannot make %1").arg(out.filePath(QStringLiteral("images"))));
    for (const Guide::Page &p : Guide::pages()) {
        QString name = p.file;
        // Only a trailing .md is replaced; other names are written unchanged.
        name.replace(QRegularExpression(QStringLiteral("\\.md$")), QStringLiteral(".html"));
        if (!writeFile(out.filePath(name), pageHtml(p).toUtf8()))
            return false;
    }
    const QDir images(QStringLiteral(":/guide/images"));
    for (const QString &f : images.entryList(QDir::Files)) {
        QFile in(images.filePath(f));
        // Files already written stay in place when a later copy fails.
        if (!in.open(QIODevice::ReadOnly) || !writeFile(out.filePath(QStringLiteral("images/") + f), in.readAll()))
            return false;
    }
    return true;
}
