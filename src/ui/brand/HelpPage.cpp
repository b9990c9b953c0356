/*
 * Sends an address either to the desktop or to a dialog that renders the Markdown file. Open
 * dialogs are not kept in a list: they are found again among the top-level widgets by object name
 * and by the path stored in their "page" property.
 */
#include "ui/brand/HelpPage.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDialog>
#include <QFile>
#include <QFileInfo>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextDocument>
#include <QVBoxLayout>

namespace kol::HelpPage {

bool isShownHere(const QUrl& url)
{
    // Only what follows the last dot counts, in either case: "guide.fr.MD" is accepted.
    return url.isLocalFile() && QFileInfo(url.toLocalFile()).suffix().compare(QLatin1String("md"), Qt::CaseInsensitive) == 0;
}

void open(const QUrl& url, QWidget* from)
{
    if (!isShownHere(url)) {
        QDesktopServices::openUrl(url);
        return;
    }
    // The absolute form is the key compared below, so a relative and an absolute address of one
    // file find the same window.
    const QString path = QFileInfo(url.toLocalFile()).absoluteFilePath();
    for (QWidget* window : QApplication::topLevelWidgets())
        if (window->objectName() == QLatin1String("helpPage") && window->property("page").toString() == path) {
            window->show();
            window->raise();
            window->activateWindow();
            return;
        }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return;
    const QString text = QString::fromUtf8(file.readAll());
    auto* window = new QDialog(from ? from->window() : nullptr);
    window->setObjectName(QStringLiteral("helpPage"));
    window->setProperty("page", path);
    // A closed page is destroyed, so opening it again reads the file anew.
    window->setAttribute(Qt::WA_DeleteOnClose);
    auto* column = new QVBoxLayout(window);
    column->setContentsMargins(0, 0, 0, 0);
    auto* page = new QTextBrowser(window);
    page->setObjectName(QStringLiteral("helpPageText"));
    page->setOpenExternalLinks(true);
    page->setFrameShape(QFrame::NoFrame);
    page->document()->setDocumentMargin(20);
    page->setMarkdown(text);
    column->addWidget(page);
    // The page's first heading names the window.
    const QString title = page->document()->firstBlock().text().trimmed();
    // Without a heading text the file name serves, less its last suffix: "guide.fr.md" gives
    // "guide.fr".
    window->setWindowTitle(title.isEmpty() ? QFileInfo(path).completeBaseName() : title);
    window->resize(600, 520);
    window->show();
}

} // namespace kol::HelpPage
