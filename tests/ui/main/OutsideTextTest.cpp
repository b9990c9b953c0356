// Names that come from outside — sessions, hosts, folders, teams, members, files, what a server
// reports — are shown as written: a name that looks like markup is never drawn as markup, in a
// label, a tooltip or an item view.
#include "support/Screenshot.h"
#include "support/StateSetup.h"
#include "support/Wait.h"
#include "app/AppState.h"
#include "model/AppSettings.h"
#include "model/SessionStore.h"
#include "monitoring/LastMeasureStore.h"
#include "monitoring/ServerStats.h"
#include "palette/PaletteEngine.h"
#include "ui/main/MainWindow.h"
#include "ui/monitoring/DiskDetails.h"
#include "ui/monitoring/HoverPopover.h"
#include "ui/palette/PaletteViews.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QLabel>
#include <QTemporaryDir>
#include <QTextDocument>
#include <functional>
#include <gtest/gtest.h>

using namespace kol;
using kol::test::setupIn;
using kol::test::waitUntil;

namespace {

const QString markup = QStringLiteral("<b>x</b><img src=q.png>");
// What the user sees of it, cut or not: the tag itself.
const QString visible = QStringLiteral("<b>x");

// How a widget tree shows the markup name: where it reads as text, and where as markup.
struct Shown {
    QStringList asText;
    QStringList asMarkup;

    void look(const QString& text, bool rich, const QString& where)
    {
        if (!text.contains(visible) && !text.contains(visible.toHtmlEscaped()))
            return;
        if (!rich) {
            asText << where;
            return;
        }
        QTextDocument document;
        document.setHtml(text);
        (document.toPlainText().contains(visible) ? asText : asMarkup) << where;
    }
};

QString where(const QObject* object, const char* what)
{
    return QStringLiteral("%1 %2 (%3)").arg(QString::fromLatin1(object->metaObject()->className()), object->objectName(),
                                            QString::fromLatin1(what));
}

Shown scan(QWidget* root)
{
    QApplication::processEvents();
    Shown shown;
    QList<QWidget*> widgets = root->findChildren<QWidget*>();
    widgets.prepend(root);
    for (QWidget* widget : widgets) {
        // A tooltip has no format of its own: Qt reads anything that looks like a tag as markup.
        shown.look(widget->toolTip(), Qt::mightBeRichText(widget->toolTip()), where(widget, "tooltip"));
        if (auto* label = qobject_cast<QLabel*>(widget)) {
            const Qt::TextFormat format = label->textFormat();
            const bool rich = format == Qt::RichText || (format == Qt::AutoText && Qt::mightBeRichText(label->text()));
            shown.look(label->text(), rich, where(widget, "texte"));
        }
        if (auto* view = qobject_cast<QAbstractItemView*>(widget); view && view->model()) {
            std::function<void(const QModelIndex&)> walk = [&](const QModelIndex& parent) {
                const QAbstractItemModel* model = view->model();
                for (int row = 0; row < model->rowCount(parent); ++row)
                    for (int column = 0; column < model->columnCount(parent); ++column) {
                        const QModelIndex index = model->index(row, column, parent);
                        const QString tip = index.data(Qt::ToolTipRole).toString();
                        shown.look(tip, Qt::mightBeRichText(tip), where(view, "tooltip de ligne"));
                        walk(index);
                    }
            };
            walk({});
        }
    }
    return shown;
}

struct Case {
    const char* name;
    // Builds the view over data named `markup`; what it returns is scanned and kept alive until
    // the scan is over.
    std::function<std::shared_ptr<QWidget>()> build;
};

std::shared_ptr<QWidget> paletteRow()
{
    PaletteRow row;
    row.item.id = QStringLiteral("S1");
    row.item.group = PaletteGroup::sessions;
    row.item.title = markup;
    row.item.subtitle = QStringLiteral("root@") + markup + QStringLiteral(" \u00B7 ") + markup;
    row.item.trailing = markup;
    row.item.symbol = QStringLiteral("terminal");
    return std::make_shared<PaletteRowView>(row, false, std::nullopt);
}

std::shared_ptr<QWidget> diskDetails()
{
    DiskUsage disk;
    disk.device = markup;
    disk.mount = QStringLiteral("/srv/") + markup;
    disk.sizeKB = 1000;
    disk.usedKB = 900;
    disk.availableKB = 100;
    return std::make_shared<DiskDetails>(QList<DiskUsage>{disk});
}

std::shared_ptr<QWidget> processPopover()
{
    auto holder = std::make_shared<QWidget>();
    HoverPopover::text(QStringLiteral("1234 ") + markup + QStringLiteral(" --serve"))(holder.get());
    return holder;
}

// The running window: a saved session named and filed as markup, its tab (title cut, tooltip), its last measure on
// the home page, the sessions list and the palette searched for it.
std::shared_ptr<QWidget> mainWindow()
{
    struct Window {
        QTemporaryDir dir;
        std::unique_ptr<AppState> state;
        std::unique_ptr<MainWindow> window;
    };
    auto holder = std::make_shared<Window>();
    holder->state = std::make_unique<AppState>(setupIn(holder->dir));
    AppState& state = *holder->state;
    Session s;
    // Long enough for its tab to cut it, which then shows it whole in a tooltip.
    s.name = markup + QStringLiteral(" — serveur principal de la production du client");
    s.folder = markup;
    s.host = QStringLiteral("127.0.0.1");
    s.port = 1;
    s.username = QStringLiteral("root");
    s.lastUsed = QDateTime::currentDateTimeUtc().addSecs(-60);
    state.store().add({s}, {markup});
    state.lastMeasures().record(s.id, LastMeasure{QDateTime::currentDateTimeUtc(), QStringLiteral("/") + markup, 97.0, 99.0});
    state.settings().setFavoriteSessionIDs({s.id.toString(QUuid::WithoutBraces).toUpper()});
    holder->window = std::make_unique<MainWindow>(state);
    holder->window->resize(1400, 900);
    holder->window->show();
    EXPECT_TRUE(waitUntil([&] { return !holder->window->findChildren<QWidget*>("alertCard").isEmpty(); }));
    test::saveScreenshot(holder->window.get(), "outside-text-home");
    state.open(s, true);
    state.setPaletteInitialText(QStringLiteral("x"));
    state.setShowPalette(true);
    EXPECT_TRUE(waitUntil([&] {
        QWidget* palette = holder->window->commandPalette();
        return palette && palette->isVisible() && !palette->findChildren<PaletteRowView*>().isEmpty();
    }));
    test::saveScreenshot(holder->window.get(), "outside-text-palette");
    return std::shared_ptr<QWidget>(holder, holder->window.get());
}

} // namespace

TEST(OutsideText, MarkupInNamesIsShownAsText)
{
    const Case cases[] = {
        {"ligne de la palette : titre, sous-titre (dossier, hôte) et fin", paletteRow},
        {"détail des disques : point de montage et son infobulle", diskDetails},
        {"bulle d'un processus du serveur", processPopover},
        {"fenêtre principale : accueil, sessions, onglet, palette", mainWindow},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::shared_ptr<QWidget> view = c.build();
        const Shown shown = scan(view.get());
        EXPECT_FALSE(shown.asText.isEmpty()) << "le nom n'apparaît nulle part";
        EXPECT_TRUE(shown.asMarkup.isEmpty()) << shown.asMarkup.join(QStringLiteral("\n")).toStdString();
    }
}
