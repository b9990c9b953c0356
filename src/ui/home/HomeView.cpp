/*
 * Builds the start page in two parts: a fixed frame made once in the constructor, and an overview
 * that refresh() empties and fills again from the host. A rebuild follows a signal from the host
 * or the measure store, a tick of the minute timer, or a show event after a tick was missed while
 * hidden. Clicks go from a card's callback to the host, and whatever the host changes comes back
 * through its signal rather than by editing cards in place. Cards are therefore short-lived: code
 * that may outlast one holds a guarded host pointer and its own copy of the session or id.
 */
#include "ui/home/HomeView.h"

#include "ui/brand/KolvenmarkMark.h"
#include "ui/brand/VersionBadge.h"

#include "model/Json.h"
#include "model/SessionType.h"
#include "monitoring/LastMeasureStore.h"
#include "platform/Clock.h"
#include "platform/SymbolIcons.h"
#include "ui/brand/Brand.h"

#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <QVBoxLayout>

namespace kol {

namespace {

QFont sized(const QFont& base, int pixels, QFont::Weight weight = QFont::Normal)
{
    QFont font = base;
    font.setPixelSize(pixels);
    font.setWeight(weight);
    return font;
}

QColor withAlpha(QColor colour, double alpha)
{
    colour.setAlphaF(alpha);
    return colour;
}

// The colour is given as a palette role and not as a fixed colour, so the text follows a palette
// change without being rebuilt.
QLabel* label(const QString& text, const QFont& font, QPalette::ColorRole role, QWidget* parent)
{
    auto* l = new QLabel(text, parent);
    l->setTextFormat(Qt::PlainText); // names come from imported and shared sessions
    l->setFont(font);
    l->setForegroundRole(role);
    return l;
}

// A rounded card: the secondary background and a separator-coloured border, or the alert look;
// the whole card takes the click and the context menu.
class Card : public QWidget {
public:
    explicit Card(QWidget* parent, bool alert = false) : QWidget(parent), alert_(alert)
    {
        setCursor(Qt::PointingHandCursor);
        // The card takes focus from the Tab key but not from a click, so the focus ring drawn
        // below marks keyboard use.
        setFocusPolicy(Qt::TabFocus);
    }
    std::function<void()> onClick;
    std::function<void(const QPoint&)> onMenu;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        // A one-pixel pen is centred on its path, so the path is moved in by half a pixel to keep
        // the border inside the widget. On a card 190 wide the path runs from 0.5 to 189.5 and the
        // stroke covers 0 to 190.
        shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
        if (alert_) {
            p.fillPath(shape, withAlpha(StandardColour::orange(), 0.12));
            p.setPen(QPen(withAlpha(StandardColour::orange(), 0.35), 1));
        } else {
            const QColor window = palette().color(QPalette::Window);
            p.fillPath(shape, Brand::isDark(palette()) ? window.lighter(125) : window.lighter(104));
            p.setPen(QPen(palette().color(QPalette::Mid), 1));
        }
        p.drawPath(shape);
        if (hasFocus()) {
            p.setPen(QPen(Brand::accent(palette()), 1.5));
            p.drawPath(shape);
        }
    }
    void mouseReleaseEvent(QMouseEvent* event) override
    {
        // Qt sends the release to the widget that was pressed, even when the pointer has left it.
        // The position test lets the user cancel a click by dragging off the card.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && onClick)
            onClick();
    }
    void keyPressEvent(QKeyEvent* event) override
    {
        if ((event->key() == Qt::Key_Space || event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && onClick) {
            onClick();
            return;
        }
        // Keys the card does not use go to the base class, which ignores them, so a parent such as
        // the scroll area can still handle them.
        QWidget::keyPressEvent(event);
    }
    void contextMenuEvent(QContextMenuEvent* event) override
    {
        if (onMenu)
            onMenu(event->globalPos());
    }

private:
    bool alert_;
};

// One of the three big actions: symbol and title on a card of 190 × 50.
Card* bigButton(const QString& title, const QString& symbol, const QColor& tint, QWidget* parent)
{
    auto* card = new Card(parent);
    card->setObjectName(QStringLiteral("bigButton"));
    card->setAccessibleName(title);
    card->setFixedSize(190, 50);
    auto* row = new QHBoxLayout(card);
    row->setContentsMargins(14, 0, 14, 0);
    row->setSpacing(10);
    auto* icon = new QLabel(card);
    // The fixed icon column makes the title start at the same place whatever the width of the
    // symbol: 14 of margin, 24 of icon and 10 of spacing put it at 48.
    icon->setFixedWidth(24);
    icon->setAlignment(Qt::AlignCenter);
    icon->setPixmap(SymbolIcons::gradient(symbol, tint, 18));
    row->addWidget(icon);
    row->addWidget(label(title, sized(card->font(), 13, QFont::Medium), QPalette::WindowText, card));
    row->addStretch(1);
    return card;
}

QLabel* sectionTitle(const QString& text, QWidget* parent)
{
    return label(text, sized(parent->font(), 15, QFont::DemiBold), QPalette::PlaceholderText, parent);
}

} // namespace

// --- AdaptiveGrid ---------------------------------------------------------------------------------

AdaptiveGrid::AdaptiveGrid(int minimum, int spacing, QWidget* parent) : QWidget(parent), minimum_(minimum), spacing_(spacing)
{
    // The height depends on the width, since a narrower grid has fewer columns and so more rows.
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

// Takes over the card as a child. The card gets its place only in resizeEvent, so the callers here
// fill a grid before adding it to a layout.
void AdaptiveGrid::addCard(QWidget* card)
{
    card->setParent(this);
    cards_.append(card);
    // setParent hides a widget, so the card has to be shown again.
    card->show();
    updateGeometry();
}

// n columns need n × minimum plus (n − 1) × spacing, which is why one spacing is added to the
// width before dividing. With a minimum of 230 and a spacing of 12, a width of 820 gives 832 /
// 242, so 3 columns. A grid too narrow for one card still gets one column, which also keeps
// layoutCards from dividing by zero.
int AdaptiveGrid::columnsFor(int width) const { return std::max(1, (width + spacing_) / (minimum_ + spacing_)); }

int AdaptiveGrid::columns() const { return columnsFor(width()); }

// Walks the cards row by row and returns the total height; the cards are moved only when apply is
// true. Measuring and placing share this one path, so the height promised to the parent layout
// matches the one used.
int AdaptiveGrid::layoutCards(int width, bool apply)
{
    const int columns = columnsFor(width);
    // The columns share the whole width, so cards are usually wider than the minimum: 820 with 3
    // columns gives (820 − 24) / 3 = 265. The division drops the remainder, here one pixel left
    // free on the right.
    const int cell = (width - spacing_ * (columns - 1)) / columns;
    int y = 0;
    for (int start = 0; start < cards_.size(); start += columns) {
        int rowHeight = 0;
        // The tallest card sets the height of its row, so this loop has to finish before any card
        // of the row is placed.
        for (int i = start; i < std::min<int>(start + columns, int(cards_.size())); ++i)
            rowHeight = std::max(rowHeight, cards_[i]->sizeHint().height());
        for (int i = start; i < std::min<int>(start + columns, int(cards_.size())); ++i) {
            if (apply)
                cards_[i]->setGeometry((i - start) * (cell + spacing_), y, cell, rowHeight);
        }
        y += rowHeight + spacing_;
    }
    // The loop adds a spacing after the last row too, and it is taken off here. Two rows of 60
    // with a spacing of 12 leave y at 144, for a height of 132.
    return cards_.isEmpty() ? 0 : y - spacing_;
}

// The cast is there because layoutCards is not const; with apply false it moves no card and
// changes no member.
int AdaptiveGrid::heightForWidth(int width) const { return const_cast<AdaptiveGrid*>(this)->layoutCards(width, false); }

// The hint is computed for the current width, raised to the minimum when the grid is narrower than
// one card.
QSize AdaptiveGrid::sizeHint() const { return {minimum_, heightForWidth(std::max(width(), minimum_))}; }

QSize AdaptiveGrid::minimumSizeHint() const { return {minimum_, 0}; }

void AdaptiveGrid::resizeEvent(QResizeEvent*)
{
    layoutCards(width(), true);
    // A new width can change the number of columns and so the height, and the parent layout has to
    // ask for the size again.
    updateGeometry();
}

// --- HomeView --------------------------------------------------------------------------------------

HomeView::HomeView(HomeHost* host, QWidget* parent) : QScrollArea(parent), host_(host)
{
    setObjectName(QStringLiteral("homePage"));
    setAccessibleName(tr("Accueil"));
    setFrameShape(QFrame::NoFrame);
    // The page is stretched to the width of the viewport, so the grids wrap their cards to fit
    // instead of relying on sideways scrolling.
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    page_ = new QWidget();
    page_->setObjectName(QStringLiteral("homeContent"));
    auto* column = new QVBoxLayout(page_);
    column->setContentsMargins(30, 40, 30, 30);
    column->setSpacing(28);

    // Brand: the tile, then the name and the version badge on one line.
    auto* brand = new QWidget(page_);
    auto* brandColumn = new QVBoxLayout(brand);
    brandColumn->setContentsMargins(0, 0, 0, 0);
    brandColumn->setSpacing(14);
    brandColumn->addWidget(new KolvenmarkTile(104, 1, brand), 0, Qt::AlignHCenter);
    auto* nameRow = new QHBoxLayout();
    nameRow->setSpacing(10);
    QFont nameFont = sized(font(), 34, QFont::Light);
    nameFont.setLetterSpacing(QFont::AbsoluteSpacing, 2);
    auto* name = label(QStringLiteral("Kolvenmark"), nameFont, QPalette::WindowText, brand);
    name->setObjectName(QStringLiteral("homeBrandName"));
    auto* badge = new VersionBadge(Brand::accent(palette()), brand);
    badge->setObjectName(QStringLiteral("homeVersionBadge"));
    nameRow->addStretch(1);
    nameRow->addWidget(name, 0, Qt::AlignBaseline);
    nameRow->addWidget(badge, 0, Qt::AlignVCenter);
    nameRow->addStretch(1);
    brandColumn->addLayout(nameRow);
    column->addWidget(brand);

    // The three big actions.
    auto* actions = new QHBoxLayout();
    actions->setSpacing(12);
    actions->addStretch(1);
    // The callbacks hold a guarded pointer, which becomes null when the host is destroyed; a later
    // click then does nothing.
    QPointer<HomeHost> h = host_;
    Card* terminal = bigButton(tr("Terminal local"), QStringLiteral("apple.terminal.fill"), StandardColour::green(), page_);
    terminal->setObjectName(QStringLiteral("homeLocalTerminal"));
    terminal->onClick = [h] {
        if (h)
            h->openLocalTerminal();
    };
    Card* session = bigButton(tr("Nouvelle session"), QStringLiteral("plus.rectangle.on.rectangle"), StandardColour::blue(), page_);
    session->setObjectName(QStringLiteral("homeNewSession"));
    session->onClick = [h] {
        if (h)
            h->newSession();
    };
    Card* import = bigButton(tr("Importer"), QStringLiteral("square.and.arrow.down.fill"), Brand::accent(palette()), page_);
    import->setObjectName(QStringLiteral("homeImport"));
    import->onClick = [h, import] {
        // popup() returns at once, so the menu has to live on the heap. It deletes itself when
        // closed, and its parent card deletes it if the card goes first.
        auto* menu = new QMenu(import);
        menu->setObjectName(QStringLiteral("homeImportMenu"));
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->addAction(tr("MobaXterm…"), menu, [h] {
            if (h)
                h->importMobaXterm();
        });
        menu->addAction(tr("Termius…"), menu, [h] {
            if (h)
                h->importTermius();
        });
        menu->addAction(tr("Fichiers RDP (.rdp, dossier, .zip)…"), menu, [h] {
            if (h)
                h->importRDPFiles();
        });
        // The menu opens at the lower left corner of the button.
        menu->popup(import->mapToGlobal(QPoint(0, import->height())));
    };
    actions->addWidget(terminal);
    actions->addWidget(session);
    actions->addWidget(import);
    actions->addStretch(1);
    column->addLayout(actions);

    // The main column: the palette launcher, then the overview.
    auto* mainRow = new QHBoxLayout();
    auto* main = new QWidget(page_);
    main->setObjectName(QStringLiteral("homeMain"));
    // On a wide window the main column stops growing here; at this width the resume grid shows
    // three columns.
    main->setMaximumWidth(820);
    auto* mainColumn = new QVBoxLayout(main);
    mainColumn->setContentsMargins(0, 0, 0, 0);
    mainColumn->setSpacing(22);
    launcherSlot_ = new QWidget(main);
    launcherSlot_->setObjectName(QStringLiteral("homePaletteSlot"));
    auto* launcherLayout = new QHBoxLayout(launcherSlot_);
    launcherLayout->setContentsMargins(0, 0, 0, 0);
    // A hidden widget takes neither room nor spacing in its layout, so no gap shows until
    // setPaletteLauncher fills the slot.
    launcherSlot_->hide();
    mainColumn->addWidget(launcherSlot_);
    overview_ = new QWidget(main);
    overview_->setObjectName(QStringLiteral("homeOverview"));
    // The layout installs itself on overview_ through its parent argument. refresh() reads it back
    // with layout(), so it has to exist before the first refresh.
    new QVBoxLayout(overview_);
    overview_->layout()->setContentsMargins(0, 0, 0, 0);
    mainColumn->addWidget(overview_);
    mainRow->addStretch(0);
    mainRow->addWidget(main, 1);
    mainRow->addStretch(0);
    column->addLayout(mainRow);
    column->addStretch(1);
    // The page was made without a parent; the scroll area takes ownership here, once the page has
    // its layout.
    setWidget(page_);

    // Both the host and its measure store may be null; the page then simply has nothing to listen
    // to.
    if (host_) {
        connect(host_, &HomeHost::changed, this, &HomeView::refresh);
        if (LastMeasureStore* measures = host_->lastMeasures())
            connect(measures, &LastMeasureStore::changed, this, &HomeView::refresh);
    }
    ages_ = new QTimer(this);
    ages_->setObjectName(QStringLiteral("homeAgeTimer"));
    ages_->setInterval(60 * 1000);
    connect(ages_, &QTimer::timeout, this, [this] {
        // Out of sight, the page is brought up to date when it shows again.
        if (isVisible())
            refresh();
        else
            agesStale_ = true;
    });
    ages_->start();
    // The first fill comes last, as it needs overview_ and its layout.
    refresh();
}

// The launcher must not be null. The slot becomes its parent and deletes it along with the page.
void HomeView::setPaletteLauncher(QWidget* launcher)
{
    launcher->setParent(launcherSlot_);
    launcherSlot_->layout()->addWidget(launcher);
    launcherSlot_->show();
}

void HomeView::showEvent(QShowEvent* event)
{
    QScrollArea::showEvent(event);
    prune();
    // The flag is read and cleared in one step, so however many ticks passed while hidden, showing
    // the page causes one rebuild for them.
    if (std::exchange(agesStale_, false))
        refresh();
}

// Drops the measures whose session is in neither the shared folders nor the local store. With a
// partial list, a session that was merely not read would look the same as a deleted one, hence the
// early return.
void HomeView::prune()
{
    if (!host_ || !host_->lastMeasures() || !host_->sessionsComplete())
        return;
    // The measures of shared team folders' sessions are kept as well as the local store's.
    QSet<QUuid> keep = host_->teamSessionIDs();
    for (const Session& s : host_->sessions())
        keep.insert(s.id);
    host_->lastMeasures()->prune(keep);
}

// Builds a card for the resume grid or, with smaller text and margins and no age or folder, for
// the favourites. It is returned without a parent, and the grid adopts it in addCard.
QWidget* HomeView::sessionCard(const Session& session, bool resume)
{
    auto* card = new Card(nullptr);
    card->setObjectName(resume ? QStringLiteral("resumeCard") : QStringLiteral("favoriteCard"));
    card->setAccessibleName(session.displayName());
    auto* column = new QVBoxLayout(card);
    const int margin = resume ? 14 : 12;
    column->setContentsMargins(margin, margin, margin, margin);
    column->setSpacing(resume ? 6 : 4);
    auto* first = new QHBoxLayout();
    first->setSpacing(4);
    auto* name = label(session.displayName(), sized(font(), resume ? 14 : 13, QFont::DemiBold), QPalette::WindowText, card);
    name->setObjectName(QStringLiteral("cardTitle"));
    first->addWidget(name, 1);
    // The age is text fixed when the card is built, so it advances only when refresh() makes a new
    // card. A session with no last use shows none.
    if (resume && session.lastUsed) {
        auto* age = label(HomeFormat::age(*session.lastUsed, Clock::shared().now()), sized(font(), 11), QPalette::PlaceholderText, card);
        age->setObjectName(QStringLiteral("cardAge"));
        first->addWidget(age);
    }
    column->addLayout(first);
    // The one-argument label is not the helper above: it gives the text for a session type. On a
    // resume card a folder named Prod adds " · Prod" after it.
    QString detail = label(session.type);
    if (resume && !session.folder.isEmpty())
        detail += QStringLiteral(" · ") + session.folder;
    auto* second = label(detail, sized(font(), resume ? 12 : 11), QPalette::PlaceholderText, card);
    second->setObjectName(QStringLiteral("cardDetail"));
    column->addWidget(second);
    QPointer<HomeHost> h = host_;
    // The callback keeps its own copy of the session as it was at this rebuild; a change reported
    // by the host brings a new card with a new copy.
    card->onClick = [h, session] {
        if (h)
            h->open(session);
    };
    card->onMenu = [this, session](const QPoint& global) { sessionMenu(session, global); };
    return card;
}

void HomeView::sessionMenu(const Session& session, const QPoint& global)
{
    // The menu belongs to the view and not to the card, because a rebuild may delete the card
    // while its menu is still open.
    auto* menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("homeSessionMenu"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    QPointer<HomeHost> h = host_;
    menu->addAction(tr("Modifier la session…"), menu, [h, session] {
        if (h)
            h->edit(session);
    });
    // Favourites are stored as text, so the id is converted the same way before the lookup. This
    // result only picks the wording of the entry.
    const bool favourite = host_ && host_->favoriteSessionIDs().contains(json::uuidText(session.id));
    menu->addAction(favourite ? tr("Retirer des favoris") : tr("Ajouter aux favoris"), menu, [h, id = session.id] {
        // The list is read again at the click, so a favourite changed while the menu was open is
        // not overwritten by an older list.
        if (h)
            h->setFavoriteSessionIDs(FavoriteSessions::toggled(id, h->favoriteSessionIDs()));
    });
    menu->popup(global);
}

QWidget* HomeView::alertCard(const HomeAlert& alert)
{
    auto* card = new Card(nullptr, true);
    card->setObjectName(QStringLiteral("alertCard"));
    card->setToolTip(tr("Ouvrir la session"));
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(14, 12, 14, 12);
    column->setSpacing(4);
    // Absent values fall back to 0 for the percentage and to "/" for the mount. For a session srv
    // with mount /var at 93, the disk title reads "srv : disque /var plein à 93 %".
    const QString percent = QString::number(alert.percent.value_or(0));
    const QString title = alert.kind == HomeAlert::Kind::memory
                              ? alert.sessionName + tr(" : mémoire utilisée à ") + percent + QStringLiteral(" %")
                              : alert.sessionName + tr(" : disque ") + alert.mount.value_or(QStringLiteral("/")) + tr(" plein à ")
                                    + percent + QStringLiteral(" %");
    auto* titleLabel = label(title, sized(font(), 13, QFont::DemiBold), QPalette::WindowText, card);
    titleLabel->setObjectName(QStringLiteral("cardTitle"));
    // The palette is copied and only WindowText is replaced, which is the role this label was
    // created to draw with.
    QPalette orange = titleLabel->palette();
    orange.setColor(QPalette::WindowText, StandardColour::orange());
    titleLabel->setPalette(orange);
    titleLabel->setWordWrap(true);
    // Wrapping alone would let a long name or mount stretch the card, so the label is held to two
    // lines: a line spacing of 16 gives at most 34 pixels.
    titleLabel->setMaximumHeight(titleLabel->fontMetrics().lineSpacing() * 2 + 2);
    column->addWidget(titleLabel);
    // Without a measurement time the detail line stays empty.
    const QString when = alert.measuredAt ? tr("Vu à la dernière mesure, ") + HomeFormat::age(*alert.measuredAt, Clock::shared().now())
                                          : QString();
    auto* detail = label(when, sized(font(), 11), QPalette::PlaceholderText, card);
    detail->setObjectName(QStringLiteral("cardDetail"));
    detail->setWordWrap(true);
    column->addWidget(detail);
    QPointer<HomeHost> h = host_;
    const QUuid id = alert.sessionID;
    card->onClick = [h, id] {
        if (!h)
            return;
        // The session as it stands now; a session deleted meanwhile opens nothing.
        for (const Session& s : h->sessions()) {
            if (s.id == id) {
                h->open(s);
                return;
            }
        }
    };
    return card;
}

// Clears the overview, then computes the three lists and builds the blocks that have something to
// show. It keeps nothing from the previous display, so it can be called at any time after
// construction.
void HomeView::refresh()
{
    QLayout* layout = overview_->layout();
    // takeAt hands over the layout item, which has to be deleted here, and returns null once the
    // layout is empty, which ends the loop. The item does not own its widget, so the widget is
    // dealt with separately.
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            // The deletion waits for the event loop, so the old block is hidden now to keep it off
            // the screen and out of the results of section().
            w->hide();
            w->deleteLater(); // a card's own click may have caused this change
        }
        delete item;
    }
    if (!host_)
        return;
    // The three lists are drawn from this one reading, so they agree with each other.
    const QList<Session> sessions = host_->sessions();
    const QList<Session> resume = HomeOverview::resume(sessions);
    const QList<Session> favourites = HomeOverview::favorites(sessions, host_->favoriteSessionIDs());
    const QHash<QUuid, LastMeasure> measures = host_->lastMeasures() ? host_->lastMeasures()->measures() : QHash<QUuid, LastMeasure>();
    const QList<HomeAlert> alerts = HomeOverview::alerts(sessions, measures);

    // The message needs all three lists to be empty. With alerts alone, the favourites block still
    // appears with its hint.
    if (resume.isEmpty() && favourites.isEmpty() && alerts.isEmpty()) {
        auto* empty = label(tr("Aucune session récente. Créez une session ou importez celles d'un autre logiciel (bouton ci-dessus)."),
                            sized(font(), 13), QPalette::PlaceholderText, overview_);
        empty->setObjectName(QStringLiteral("homeEmpty"));
        empty->setWordWrap(true);
        layout->addWidget(empty);
        return;
    }
    // The blocks sit in one container, so the overview's layout holds a single item for the next
    // refresh to remove.
    auto* sections = new QWidget(overview_);
    auto* sectionsColumn = new QVBoxLayout(sections);
    sectionsColumn->setContentsMargins(0, 0, 0, 0);
    sectionsColumn->setSpacing(22);
    if (!resume.isEmpty()) {
        auto* block = new QWidget(sections);
        block->setObjectName(QStringLiteral("homeResume"));
        auto* blockColumn = new QVBoxLayout(block);
        blockColumn->setContentsMargins(0, 0, 0, 0);
        blockColumn->setSpacing(10);
        blockColumn->addWidget(sectionTitle(tr("Reprendre"), block));
        auto* grid = new AdaptiveGrid(230, 12, block);
        for (const Session& s : resume)
            grid->addCard(sessionCard(s, true));
        blockColumn->addWidget(grid);
        sectionsColumn->addWidget(block);
    }
    auto* row = new QHBoxLayout();
    row->setSpacing(20);
    // This block is made even without favourites, since it then carries the hint that explains how
    // to add one.
    auto* favouritesBlock = new QWidget(sections);
    favouritesBlock->setObjectName(QStringLiteral("homeFavorites"));
    favouritesBlock->setMinimumWidth(260);
    auto* favouritesColumn = new QVBoxLayout(favouritesBlock);
    favouritesColumn->setContentsMargins(0, 0, 0, 0);
    favouritesColumn->setSpacing(10);
    favouritesColumn->addWidget(sectionTitle(tr("Favoris"), favouritesBlock));
    if (favourites.isEmpty()) {
        auto* hint = label(tr("Pour retrouver un serveur ici, faites un clic droit sur sa session puis « Ajouter aux favoris »."),
                           sized(font(), 13), QPalette::PlaceholderText, favouritesBlock);
        hint->setObjectName(QStringLiteral("homeFavoritesHint"));
        hint->setWordWrap(true);
        favouritesColumn->addWidget(hint);
    } else {
        // The smaller minimum lets favourites sit closer together than resume cards: a block 270
        // wide gives 280 / 140 = 2 columns, while at its minimum of 260 there is one.
        auto* grid = new AdaptiveGrid(130, 10, favouritesBlock);
        for (const Session& s : favourites)
            grid->addCard(sessionCard(s, false));
        favouritesColumn->addWidget(grid);
    }
    favouritesColumn->addStretch(1);
    // Favourites have the stretch and take the width that the alerts, held between 260 and 360,
    // leave free. Top alignment keeps the two titles level when the blocks differ in height.
    row->addWidget(favouritesBlock, 1, Qt::AlignTop);
    if (!alerts.isEmpty()) {
        auto* alertsBlock = new QWidget(sections);
        alertsBlock->setObjectName(QStringLiteral("homeAlerts"));
        alertsBlock->setMinimumWidth(260);
        alertsBlock->setMaximumWidth(360);
        auto* alertsColumn = new QVBoxLayout(alertsBlock);
        alertsColumn->setContentsMargins(0, 0, 0, 0);
        alertsColumn->setSpacing(10);
        alertsColumn->addWidget(sectionTitle(tr("À regarder"), alertsBlock));
        for (const HomeAlert& alert : alerts)
            alertsColumn->addWidget(alertCard(alert));
        alertsColumn->addStretch(1);
        row->addWidget(alertsBlock, 0, Qt::AlignTop);
    }
    sectionsColumn->addLayout(row);
    layout->addWidget(sections);
}

// Returns the block of the current display with this object name, or null when it has none.
QWidget* HomeView::section(const char* objectName) const
{
    // Blocks of an earlier display wait hidden for their deletion.
    for (QWidget* found : overview_->findChildren<QWidget*>(QString::fromLatin1(objectName))) {
        // Visibility is tested only up to overview_, so a block is found even while the page
        // itself is not on screen.
        if (found->isVisibleTo(overview_))
            return found;
    }
    return nullptr;
}

// Gives the titles in reading order, or an empty list when the section is not displayed.
QStringList HomeView::cardTitles(const char* sectionObjectName) const
{
    QStringList titles;
    QWidget* block = section(sectionObjectName);
    if (!block)
        return titles;
    QList<QLabel*> labels = block->findChildren<QLabel*>(QStringLiteral("cardTitle"));
    // The labels lie in different cards, so their positions are compared in the coordinates of the
    // block, by row and then by column: (14, 50), (256, 50), (14, 120). The sort is stable, so
    // labels at equal positions keep the order in which they were found.
    std::stable_sort(labels.begin(), labels.end(), [block](QLabel* a, QLabel* b) {
        const QPoint pa = a->mapTo(block, QPoint(0, 0));
        const QPoint pb = b->mapTo(block, QPoint(0, 0));
        return pa.y() != pb.y() ? pa.y() < pb.y() : pa.x() < pb.x();
    });
    for (QLabel* l : labels)
        titles.append(l->text());
    return titles;
}

} // namespace kol
