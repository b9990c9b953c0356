/*
 * Shows the welcome as a dialog of fixed size with one live page at a time, built anew at each
 * step. A navigation button asks the step rule for a move; if it is granted, the old page is
 * replaced by a picture of itself that slides out while the new page slides in. One timer drives
 * tick(), which places both pages, the dots and the page's own entrance from the same clock. A
 * first choice does not run its operation here: it is left in the application state and the dialog
 * closes.
 */
#include "ui/onboarding/WelcomeView.h"

#include "app/AppState.h"
#include "app/FeedbackLinks.h"
#include "app/ImportFlows.h"
#include "model/SessionType.h"
#include "platform/Clock.h"
#include "platform/SymbolIcons.h"
#include "ui/brand/Brand.h"
#include "ui/brand/KolvenmarkMark.h"
#include "ui/onboarding/Entrance.h"
#include "ui/onboarding/Motion.h"

#include <QAbstractButton>
#include <QDesktopServices>
#include <QGraphicsEffect>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

namespace kol {

namespace {

// The secondary text colour: the text colour, half see-through, so it follows light and dark.
QColor secondary(const QPalette& palette)
{
    // Callers that need a fainter shade set the alpha again on the result, which replaces the 0.55
    // and does not multiply it.
    QColor c = palette.color(QPalette::WindowText);
    c.setAlphaF(0.55);
    return c;
}

QLabel* text(const QString& content, QWidget* parent, bool secondaryColour = false, bool centred = false)
{
    auto* label = new QLabel(content, parent);
    // Plain text keeps Qt from guessing at markup, so a translated string with angle brackets
    // shows as written.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    // Inside a choice row a label would take the button's text colour.
    label->setForegroundRole(QPalette::WindowText);
    if (centred)
        label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    if (secondaryColour) {
        QPalette p = label->palette();
        // The half see-through colour is worked out from the label's palette before that same
        // entry is replaced; a second pass over the label would find the colour already changed.
        p.setColor(QPalette::WindowText, secondary(p));
        label->setPalette(p);
    }
    return label;
}

// Sizes of the design are in device-independent pixels.
QFont titleFont(const QFont& base, int pixels)
{
    QFont f = base;
    // Qt tries the families in order, so the base family is used where neither rounded one is
    // installed.
    f.setFamilies({QStringLiteral("Nunito"), QStringLiteral("Varela Round"), base.family()});
    f.setPixelSize(pixels);
    f.setWeight(QFont::Light);
    return f;
}

// Takes points where titleFont() takes pixels. Callers pass the widget's own point size plus or
// minus a little, so body text keeps its proportion to the font the user has set.
QFont sized(const QFont& base, double points, QFont::Weight weight = QFont::Normal)
{
    QFont f = base;
    f.setPointSizeF(points);
    f.setWeight(weight);
    return f;
}

QLabel* symbolLabel(const QString& symbol, const QColor& tint, int points, QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setPixmap(SymbolIcons::gradient(symbol, tint, points));
    // One width for every symbol, whatever its shape, so the texts beside them start at the same x
    // from row to row.
    label->setFixedWidth(34);
    label->setAlignment(Qt::AlignCenter);
    return label;
}

// Installs the layout on `widget`, which must not have one yet, since Qt refuses a second. Margins
// start at zero; a caller that wants padding, such as the feedback card with its 20 pixels, sets
// it on the returned layout.
QVBoxLayout* column(QWidget* widget, int spacing)
{
    auto* layout = new QVBoxLayout(widget);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return layout;
}

// A rounded card: the secondary background with a light border, or the tint when prominent.
class Card : public QWidget {
public:
    explicit Card(QWidget* parent, std::optional<QColor> prominentTint = std::nullopt)
        : QWidget(parent), tint_(prominentTint)
    {
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const double width = tint_ ? 1.5 : 1.0;
        // A stroke is centred on its path, so the shape is drawn in by half the pen width, 0.5 for
        // a 1 pixel border and 0.75 for 1.5; without that the outer half would be cut off at the
        // widget's edge.
        const QRectF area = QRectF(rect()).adjusted(width / 2, width / 2, -width / 2, -width / 2);
        QPainterPath shape;
        shape.addRoundedRect(area, 10, 10);
        QColor fill = tint_ ? *tint_ : palette().color(QPalette::AlternateBase);
        if (tint_)
            fill.setAlphaF(0.10);
        painter.fillPath(shape, fill);
        // The alpha that secondary() gives is overwritten on the next line, so only its hue counts
        // here.
        QColor border = tint_ ? *tint_ : secondary(palette());
        border.setAlphaF(tint_ ? 0.55 : 0.25);
        painter.setPen(QPen(border, width));
        painter.drawPath(shape);
    }

private:
    std::optional<QColor> tint_;
};

// One first choice: the whole row is the button.
class ChoiceRow : public QAbstractButton {
public:
    // Builds the row from child widgets in a layout instead of the button's own text and icon, so
    // the title goes to the accessible name by hand: a screen reader would otherwise find a button
    // without a label.
    ChoiceRow(const QString& symbol, const QColor& tint, bool prominent, const QString& title, const QString& body,
              QWidget* parent)
        : QAbstractButton(parent), tint_(tint), prominent_(prominent)
    {
        setAccessibleName(title);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
        // As tall as its wrapped text needs (a button's policy would keep it to one line).
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        // This flag makes the parent layout ask heightForWidth(), which passes the question on to
        // the row's layout and so to the wrapping labels.
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(14, 14, 14, 14);
        row->setSpacing(14);
        row->addWidget(symbolLabel(symbol, tint, 24, this), 0, Qt::AlignVCenter);
        auto* lines = new QWidget(this);
        auto* stack = column(lines, 3);
        // Qualified because QAbstractButton has a text() member, which would hide the free
        // function inside this class.
        auto* heading = kol::text(title, lines);
        heading->setFont(sized(font(), font().pointSizeF() + 1, QFont::DemiBold));
        stack->addWidget(heading);
        auto* detail = kol::text(body, lines, true);
        stack->addWidget(detail);
        row->addWidget(lines, 1);
        auto* chevron = new QLabel(this);
        chevron->setPixmap(SymbolIcons::tinted(QStringLiteral("chevron.right"), secondary(palette()), 14).pixmap(14, 14));
        row->addWidget(chevron, 0, Qt::AlignVCenter);
        // The labels let clicks through: a click anywhere on the row chooses it.
        for (QWidget* child : findChildren<QWidget*>())
            child->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    // The size answers below all come from the layout made in the constructor, so it must stay
    // installed for the life of the row.
    QSize sizeHint() const override { return layout()->sizeHint(); }
    QSize minimumSizeHint() const override { return layout()->minimumSize(); }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override { return layout()->totalHeightForWidth(width); }

protected:
    // Draws the whole button, as the base class has no look of its own. A press shows in the fill:
    // a prominent row doubles its tint from 0.10 to 0.2, a plain one gets slightly darker.
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const double width = prominent_ ? 1.5 : 1.0;
        const QRectF area = QRectF(rect()).adjusted(width / 2, width / 2, -width / 2, -width / 2);
        QPainterPath shape;
        shape.addRoundedRect(area, 10, 10);
        QColor fill = prominent_ ? tint_ : palette().color(QPalette::AlternateBase);
        if (prominent_)
            fill.setAlphaF(isDown() ? 0.2 : 0.10);
        else if (isDown())
            fill = fill.darker(108);
        painter.fillPath(shape, fill);
        QColor border = prominent_ ? tint_ : secondary(palette());
        // Keyboard focus shows on a plain row as a stronger border, 0.6 in place of 0.25.
        border.setAlphaF(prominent_ ? 0.55 : (hasFocus() ? 0.6 : 0.25));
        painter.setPen(QPen(border, width));
        painter.drawPath(shape);
    }

private:
    QColor tint_;
    bool prominent_;
};

// A tile in a box of its own, so its entrance can scale it while the tile keeps its shadow.
QWidget* boxed(QWidget* tile, QWidget* parent)
{
    // The layout gives the tile, made without a parent, to the box, which then owns it. The
    // margins leave 8 pixels free on each side, and the centre alignment keeps the tile from being
    // stretched to fill the box.
    auto* box = new QWidget(parent);
    auto* layout = new QHBoxLayout(box);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->addWidget(tile, 0, Qt::AlignCenter);
    return box;
}

} // namespace

// The page dots: one per page before the choices; the current one wide and in the accent colour.
class PageDots : public QWidget {
public:
    explicit PageDots(QWidget* parent) : QWidget(parent)
    {
        setObjectName(QStringLiteral("welcomeDots"));
        // The dots share a grid cell with the navigation buttons and lie over them, so clicks have
        // to pass through.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setFixedSize(sizeHint());
    }
    // `progress` runs from 0, with the widths of the `previous` step, to 1, with those of `step`.
    // A `previous` that matches no dot, such as -1, is harmless: no dot then starts out wide.
    void setStep(int step, double progress, int previous)
    {
        step_ = step;
        previous_ = previous;
        progress_ = progress;
        update();
    }
    // The width of dot `i` now.
    double width(int i) const
    {
        const double now = i == step_ ? 18 : 7;
        const double before = i == previous_ ? 18 : 7;
        // The dot that grows gains what the other loses, so the row keeps its length: halfway,
        // both are 12.5 wide, and together 25 as at either end.
        return before + (now - before) * progress_;
    }
    // One wide dot of 18, one small dot of 7 for each of the other three, and three gaps of 7: 60
    // by 7 pixels.
    QSize sizeHint() const override { return {18 + 7 * WelcomeSteps::featureCount() + 7 * WelcomeSteps::featureCount(), 7}; }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        double x = 0;
        QColor other = secondary(palette());
        other.setAlphaF(0.30);
        for (int i = 0; i <= WelcomeSteps::featureCount(); ++i) {
            const double w = width(i);
            // The colour does not blend as the width does: the new dot takes the accent as soon as
            // the step changes.
            painter.setBrush(i == step_ ? Brand::accent(palette()) : other);
            painter.drawRoundedRect(QRectF(x, 0, w, 7), 3.5, 3.5);
            x += w + 7;
        }
    }

private:
    int step_ = 0;
    int previous_ = 0;
    double progress_ = 1;
};

// The picture of the page that is leaving, drawn fading and sliding away.
class LeavingPage : public QWidget {
public:
    // Keeps its own picture, so the page it was taken from can be deleted straight away. It takes
    // no clicks, as it lies over the new page while it fades.
    LeavingPage(const QPixmap& picture, QWidget* parent) : QWidget(parent), picture_(picture)
    {
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    void set(double opacity, double offset)
    {
        opacity_ = opacity;
        offset_ = offset;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setOpacity(opacity_);
        // The widget stays where the layout put it and only the picture moves inside it, so the
        // sliding never triggers a new layout.
        painter.drawPixmap(QPointF(offset_, 0), picture_);
    }

private:
    QPixmap picture_;
    double opacity_ = 1;
    double offset_ = 0;
};

// Builds the frame that stays for the life of the dialog, the page host and the navigation row,
// then the first page. Everything inside the pages is made later by showPage().
WelcomeView::WelcomeView(AppState& state, QWidget* parent, Options options)
    : QDialog(parent), state_(state), options_(std::move(options)),
      clock_(options_.clock ? *options_.clock : Clock::shared())
{
    setObjectName(QStringLiteral("welcomeView"));
    setWindowTitle(tr("Bienvenue dans Kolvenmark"));
    setFixedSize(sheetWidth, sheetHeight);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(30, 30, 30, 30);
    layout->setSpacing(0);

    pageHost_ = new QWidget(this);
    pageHost_->setObjectName(QStringLiteral("welcomePages"));
    auto* stack = new QGridLayout(pageHost_);
    stack->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(pageHost_, 1);

    navigation_ = new QWidget(this);
    navigation_->setObjectName(QStringLiteral("welcomeNavigation"));
    auto* grid = new QGridLayout(navigation_);
    grid->setContentsMargins(0, 8, 0, 0);
    auto* row = new QHBoxLayout();
    skip_ = new QPushButton(tr("Passer"), navigation_);
    skip_->setObjectName(QStringLiteral("welcomeSkip"));
    skip_->setFlat(true);
    QPalette muted = skip_->palette();
    muted.setColor(QPalette::ButtonText, secondary(muted));
    skip_->setPalette(muted);
    back_ = new QPushButton(tr("Précédent"), navigation_);
    back_->setObjectName(QStringLiteral("welcomeBack"));
    forward_ = new QPushButton(navigation_);
    forward_->setObjectName(QStringLiteral("welcomeForward"));
    // Push buttons in a dialog are auto-default unless told otherwise, and the one with the focus
    // would then take Return away from the forward button.
    for (QPushButton* b : {skip_, back_, forward_})
        b->setAutoDefault(false);
    // Return goes forward on every page that has the navigation row, and nowhere else.
    forward_->setDefault(true);
    row->addWidget(skip_);
    row->addStretch(1);
    row->addWidget(back_);
    row->addSpacing(8);
    row->addWidget(forward_);
    grid->addLayout(row, 0, 0);
    dots_ = new PageDots(navigation_);
    // The same cell as the row of buttons, so the dots are centred on the full width, whatever the
    // buttons measure and whether or not the back button shows.
    grid->addWidget(dots_, 0, 0, Qt::AlignCenter);
    layout->addWidget(navigation_);
    connect(skip_, &QPushButton::clicked, this, [this] { go(WelcomeSteps::Control::skip); });
    connect(back_, &QPushButton::clicked, this, [this] { go(WelcomeSteps::Control::back); });
    connect(forward_, &QPushButton::clicked, this, [this] { go(WelcomeSteps::Control::next); });

    frames_.setInterval(16);
    connect(&frames_, &QTimer::timeout, this, &WelcomeView::tick);
    // Comes last because showPage() goes on to updateNavigation() and tick(), which use the host,
    // the buttons and the dots created above.
    showPage(false);
}

void WelcomeView::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // The first page was built in the constructor, before the dialog was visible, so showPage()
    // did not start its entrance; it starts here, when it can be seen.
    if (entrance_)
        entrance_->start();
    frames_.start();
}

void WelcomeView::go(WelcomeSteps::Control control)
{
    // A refused control leaves the current page as it is, with no rebuild and no transition.
    if (steps_.go(control))
        showPage(true);
}

// Replaces the current page by one built for steps_.step(), which must already hold the new step.
// With `animated`, a picture of the old page stays behind to slide out; without it, the new page
// is simply put in place.
void WelcomeView::showPage(bool animated)
{
    // The constructor gave the host this grid. Both pages go into its single cell, so they overlap
    // and have the same size during a transition.
    auto* stack = static_cast<QGridLayout*>(pageHost_->layout());
    // A quick second click can come while the last picture is still sliding; it is dropped at
    // once, so there is at most one leaving page.
    if (leaving_)
        delete leaving_;
    if (page_) {
        if (animated) {
            // The picture has to be taken before the page is deleted below.
            auto* leaving = new LeavingPage(page_->grab(), pageHost_);
            stack->addWidget(leaving, 0, 0);
            leaving->show();
            leaving_ = leaving;
        }
        // Deleting at once works because the buttons connected to go() sit in the navigation row
        // and not in the page, so the button whose click is being handled survives.
        delete page_;
    }
    auto* page = new QWidget(pageHost_);
    page->setObjectName(QStringLiteral("welcomePage%1").arg(steps_.step()));
    PageEntrance::Options entranceOptions;
    // The entrance reads the same clock as the transition, so moving one clock moves both.
    entranceOptions.clock = &clock_;
    entranceOptions.reduceMotion = options_.reduceMotion;
    entranceOptions.enabled = options_.animations;
    entrance_ = new PageEntrance(page, entranceOptions);
    auto* inner = column(page, 0);
    QWidget* content = nullptr;
    const int step = steps_.step();
    // Step 0 is the thanks, steps 1 to 3 take entries 0 to 2 of the table, and step 4 falls
    // through to the choices.
    if (step == 0)
        content = makeThanks(*entrance_);
    else if (step <= WelcomeSteps::featureCount())
        content = makeFeature(WelcomeSteps::pages().at(step - 1), *entrance_);
    else
        content = makeChoices(*entrance_);
    // The make functions create their content under the dialog; from here the page owns it, and it
    // goes when the page is deleted.
    content->setParent(page);
    if (step >= 1 && step <= WelcomeSteps::featureCount()) {
        // A feature page sits at the top, the others in the middle.
        inner->setContentsMargins(0, 14, 0, 0);
        inner->addWidget(content);
        inner->addStretch(1);
    } else {
        inner->addStretch(1);
        inner->addWidget(content);
        inner->addStretch(1);
    }
    stack->addWidget(page, 0, 0);
    page->show();
    page_ = page;
    // Only when an old page is sliding out. The picture is raised above the page just added, and
    // the slide effect goes on the page as a whole, apart from what the entrance does to the
    // blocks inside it. The page owns the effect once it is set.
    if (leaving_) {
        leaving_->raise();
        auto* slide = new EntranceEffect(page);
        page->setGraphicsEffect(slide);
        transitionStartMs_ = clock_.monotonicMs();
    }
    updateNavigation();
    // Not yet true for the page built in the constructor, whose entrance showEvent() starts.
    if (isVisible())
        entrance_->start();
    // Sets the starting positions now instead of at the next timeout, up to 16 ms later, so the
    // new page is not first painted in its final place.
    tick();
}

void WelcomeView::updateNavigation()
{
    navigation_->setVisible(steps_.showsNavigation());
    back_->setVisible(steps_.showsBack());
    forward_->setText(steps_.forwardTitle());
    // On the choices page no button takes Return.
    forward_->setDefault(steps_.showsNavigation());
}

// The eased share of the transition that is done. With no leaving page the answer is 1, so callers
// treat the current page as settled without asking whether a transition runs.
double WelcomeView::transitionProgress() const
{
    if (!leaving_ || transitionStartMs_ < 0)
        return 1;
    const double t = double(clock_.monotonicMs() - transitionStartMs_) / 1000.0;
    return Motion::ease(Motion::easeInOut(), t, transitionSeconds);
}

// Where the new page stands: the full slide distance away at the start, a quarter of it when
// progress is 0.75, and 0 at the end. Going forward it comes from the right, going back from the
// left.
QPointF WelcomeView::enteringOffset() const
{
    const double v = transitionProgress();
    return QPointF((steps_.forward() ? slideDistance : -slideDistance) * (1 - v), 0);
}

// Sets everything that moves from the clock's present time and keeps no count of ticks, so a late
// or missed timeout makes a jump but does not slow the motion down.
void WelcomeView::tick()
{
    if (leaving_) {
        const double v = transitionProgress();
        // The old page leaves on the side opposite to the one the new page comes from. With
        // progress v, one stands at -v and the other at 1 - v slide distances when going forward,
        // so they stay exactly one distance apart.
        const double away = steps_.forward() ? -slideDistance : slideDistance;
        // showPage() puts nothing but a LeavingPage in this pointer, and that class has no
        // Q_OBJECT for a qobject_cast to work with.
        static_cast<LeavingPage*>(leaving_.data())->set(1 - v, away * v);
        if (page_)
            if (auto* slide = qobject_cast<EntranceEffect*>(page_->graphicsEffect()))
                slide->set(v, enteringOffset(), 1);
        // At the end the picture goes, and so does the slide effect, which Qt deletes when it is
        // replaced by null. The page is then painted directly again, without passing through an
        // effect at each repaint.
        if (v >= 1) {
            delete leaving_;
            if (page_)
                page_->setGraphicsEffect(nullptr);
        }
    }
    // Asked again because the leaving page may just have been deleted, in which case this is 1 and
    // the dots take their final widths.
    const double dotProgress = transitionProgress();
    // The previous dot is taken to be the neighbour on the side the user came from: step 2 has 1
    // as previous going forward and 3 going back. Skip can jump further, but it lands on the
    // choices, where the row is hidden.
    dots_->setStep(steps_.step(), dotProgress, steps_.step() - (steps_.forward() ? 1 : -1));
    if (entrance_)
        entrance_->tick();
}

// The links of the pages come through here, so a handler given in the options receives them in
// place of the desktop's browser.
void WelcomeView::openUrl(const QUrl& url)
{
    if (options_.openUrl)
        options_.openUrl(url);
    else
        QDesktopServices::openUrl(url);
}

void WelcomeView::choose(std::function<void()> operation)
{
    // Stored before accept(), which closes the dialog and emits its signals: code that reacts to
    // the closing must already find the operation.
    state_.afterWelcome = std::move(operation);
    accept();
}

// Pictures pop in and the other blocks are staggered. The numbers given to staggered() grow from
// top to bottom, here 1 to 3, so a block put in between means renumbering those below it.
QWidget* WelcomeView::makeThanks(PageEntrance& entrance)
{
    auto* page = new QWidget(this);
    auto* layout = column(page, 22);
    layout->addWidget(entrance.popIn(boxed(new KolvenmarkTile(96), page)), 0, Qt::AlignHCenter);

    auto* heading = new QWidget(page);
    auto* lines = column(heading, 10);
    QFont big = titleFont(font(), 26);
    big.setLetterSpacing(QFont::AbsoluteSpacing, 1);
    auto* title = text(tr("Merci d'avoir téléchargé Kolvenmark"), heading, false, true);
    title->setFont(big);
    title->setObjectName(QStringLiteral("welcomeTitle"));
    lines->addWidget(title);
    lines->addWidget(text(tr("Vos retours font évoluer Kolvenmark : une idée, un souci, une question ?"), heading, true, true));
    layout->addWidget(entrance.staggered(heading, 1));

    auto* card = new Card(page);
    card->setObjectName(QStringLiteral("welcomeFeedbackCard"));
    auto* cardLines = column(card, 12);
    cardLines->setContentsMargins(20, 20, 20, 20);
    cardLines->addWidget(text(tr("Signalements, idées et questions se font sur GitHub, où vous pouvez aussi voir ce que les autres ont proposé."), card, false, true));
    auto* contribute = new QPushButton(SymbolIcons::tinted(QStringLiteral("bubble.left.and.text.bubble.right.fill"), Qt::white, 16),
                                       tr("Contribuer sur GitHub"), card);
    contribute->setObjectName(QStringLiteral("welcomeContribute"));
    // Return belongs to the forward button on this page, so the buttons inside the page stay out
    // of the choice of default.
    contribute->setAutoDefault(false);
    contribute->setMinimumHeight(34);
    QPalette prominent = contribute->palette();
    prominent.setColor(QPalette::Button, Brand::accent(prominent));
    prominent.setColor(QPalette::ButtonText, Qt::white);
    contribute->setPalette(prominent);
    // The style sheet takes over the drawing of the button, so the accent is written into it by
    // name. Both colours go in through a single arg() call, the second one being the darker shade
    // shown during a press.
    contribute->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: white; border-radius: 7px; padding: 6px 16px; }"
                                             "QPushButton:pressed { background: %2; }")
                                  .arg(Brand::accent(prominent).name(), Brand::accent(prominent).darker(115).name()));
    connect(contribute, &QPushButton::clicked, this, [this] { openUrl(FeedbackLinks::repository()); });
    cardLines->addWidget(contribute, 0, Qt::AlignHCenter);
    auto* news = new QPushButton(tr("Annonces sur ") + FeedbackLinks::announcementsNetwork(), card);
    news->setObjectName(QStringLiteral("welcomeAnnouncements"));
    news->setFlat(true);
    news->setAutoDefault(false);
    news->setCursor(Qt::PointingHandCursor);
    QPalette muted = news->palette();
    muted.setColor(QPalette::ButtonText, secondary(muted));
    news->setPalette(muted);
    news->setFont(sized(font(), font().pointSizeF() - 1));
    connect(news, &QPushButton::clicked, this, [this] { openUrl(FeedbackLinks::announcements()); });
    cardLines->addWidget(news, 0, Qt::AlignHCenter);
    layout->addWidget(entrance.staggered(card, 2));

    // The credit only when the build names a developer.
    const QString developer = FeedbackLinks::developerName();
    if (!developer.isEmpty()) {
        auto* credits = new QWidget(page);
        credits->setObjectName(QStringLiteral("welcomeCredits"));
        auto* row = new QHBoxLayout(credits);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(4);
        row->addStretch(1);
        // text() turns wrapping on. Between the two stretches a wrapping label could settle at a
        // narrow width and break the credit over several lines, so it is turned off again below.
        auto* by = text(tr("Développé par ") + developer + QStringLiteral(" ·"), credits, true);
        by->setWordWrap(false);
        row->addWidget(by);
        const QUrl profile = FeedbackLinks::developerProfile();
        // Without a usable address the name stands alone, with no link after it.
        if (profile.isValid()) {
            auto* link = new QPushButton(FeedbackLinks::networkName(profile), credits);
            link->setObjectName(QStringLiteral("welcomeDeveloperProfile"));
            link->setFlat(true);
            link->setAutoDefault(false);
            QFont underlined = link->font();
            underlined.setUnderline(true);
            link->setFont(underlined);
            // The address is copied into the lambda, as the local variable is gone by the time of
            // a click.
            connect(link, &QPushButton::clicked, this, [this, profile] { openUrl(profile); });
            row->addWidget(link);
        }
        row->addStretch(1);
        layout->addWidget(entrance.staggered(credits, 3));
    }
    return page;
}

QWidget* WelcomeView::makeFeature(const IntroPage& intro, PageEntrance& entrance)
{
    auto* page = new QWidget(this);
    auto* layout = column(page, 22);
    auto* tile = new FeatureTile(intro.symbol, intro.tint, intro.effect);
    // The entrance is given the tile itself as well as its box: popIn() on the next line gets only
    // the box, while the tile carries the page's effect.
    entrance.addTile(tile);
    layout->addWidget(entrance.popIn(boxed(tile, page)), 0, Qt::AlignHCenter);

    auto* heading = new QWidget(page);
    auto* lines = column(heading, 8);
    auto* title = text(intro.title, heading, false, true);
    title->setFont(titleFont(font(), 24));
    title->setObjectName(QStringLiteral("welcomeTitle"));
    lines->addWidget(title);
    lines->addWidget(text(intro.subtitle, heading, true, true));
    layout->addWidget(entrance.staggered(heading, 1));

    auto* rows = new QWidget(page);
    auto* rowStack = column(rows, 10);
    for (qsizetype i = 0; i < intro.items.size(); ++i) {
        const IntroPage::Item& item = intro.items.at(i);
        auto* card = new Card(rows);
        card->setObjectName(QStringLiteral("welcomeFeature%1").arg(i));
        auto* row = new QHBoxLayout(card);
        row->setContentsMargins(14, 14, 14, 14);
        row->setSpacing(14);
        // Aligned to the top, so the symbol stays level with the title when the text below wraps
        // over several lines.
        row->addWidget(symbolLabel(item.symbol, intro.tint, 22, card), 0, Qt::AlignTop);
        auto* itemLines = new QWidget(card);
        auto* stack = column(itemLines, 3);
        auto* heading = text(item.title, itemLines);
        heading->setFont(sized(font(), font().pointSizeF() + 1, QFont::DemiBold));
        stack->addWidget(heading);
        stack->addWidget(text(item.text, itemLines, true));
        row->addWidget(itemLines, 1);
        // The heading has number 1, so three cards take 2, 3 and 4 and follow it in order.
        rowStack->addWidget(entrance.staggered(card, int(i) + 2));
    }
    layout->addWidget(rows);
    return page;
}

// Builds the last page, where each row, and the plain button at the bottom, closes the dialog. The
// navigation row is hidden here, so these are the page's own ways on.
QWidget* WelcomeView::makeChoices(PageEntrance& entrance)
{
    auto* page = new QWidget(this);
    auto* layout = column(page, 22);

    auto* header = new QWidget(page);
    auto* lines = column(header, 8);
    // The tile sits inside the header, which is itself staggered below, so it pops in while it
    // also moves with the header.
    lines->addWidget(entrance.popIn(boxed(new KolvenmarkTile(76), header)), 0, Qt::AlignHCenter);
    QFont big = titleFont(font(), 26);
    big.setLetterSpacing(QFont::AbsoluteSpacing, 1);
    auto* title = text(tr("Bienvenue dans Kolvenmark"), header, false, true);
    title->setFont(big);
    title->setObjectName(QStringLiteral("welcomeTitle"));
    lines->addWidget(title);
    lines->addWidget(text(tr("Retrouvez vos serveurs en quelques secondes."), header, true, true));
    layout->addWidget(entrance.staggered(header, 0));

    struct Row {
        const char* name;
        QString symbol;
        QColor tint;
        bool prominent;
        QString title;
        QString text;
        std::function<void()> operation;
    };
    // The operations run after the dialog has closed, so they capture the application state
    // through this pointer and not the view, which may be gone by then.
    AppState* state = &state_;
    const QList<Row> table = {
        {"choiceMobaXterm", QStringLiteral("square.and.arrow.down.fill"), Brand::accent(palette()), true,
         tr("Importer mes sessions MobaXterm"),
         tr("Choisissez votre fichier MobaXterm.ini ou un export .mxtsessions : dossiers, hôtes, ports et utilisateurs sont repris."),
         [state] {
             // Asked when the operation runs and not when the row is built; with no import flows
             // at that moment the choice does nothing.
             if (ImportFlows* flows = state->importFlows())
                 flows->importMobaXterm();
         }},
        {"choiceTermius", QStringLiteral("tray.and.arrow.down.fill"), StandardColour::teal(), false,
         tr("Importer mes sessions Termius"),
         tr("Termius n'a pas de bouton d'export : choisissez un fichier CSV (modèle d'import de Termius) ou une configuration OpenSSH (termius export-ssh-config, ~/.ssh/config)."),
         [state] {
             if (ImportFlows* flows = state->importFlows())
                 flows->importTermius();
         }},
        {"choiceNewSession", QStringLiteral("plus.rectangle.on.rectangle"), StandardColour::blue(), false,
         tr("Créer ma première session"), tr("SSH, SFTP, FTP, S3, RDP, VNC, Mosh, série…"),
         [state] { state->newSession(SessionType::ssh, QString()); }},
        {"choiceLocalTerminal", QStringLiteral("apple.terminal.fill"), StandardColour::green(), false,
         tr("Ouvrir un terminal local"), tr("Un terminal sur cet ordinateur, sans rien configurer."),
         [state] { state->openLocalTerminal(); }},
    };
    auto* rows = new QWidget(page);
    auto* rowStack = column(rows, 10);
    for (qsizetype i = 0; i < table.size(); ++i) {
        const Row& r = table.at(i);
        auto* row = new ChoiceRow(r.symbol, r.tint, r.prominent, r.title, r.text, rows);
        row->setObjectName(QString::fromLatin1(r.name));
        // The operation is copied into the lambda because the table ends with this function, long
        // before a click.
        connect(row, &QAbstractButton::clicked, this, [this, operation = r.operation] { choose(operation); });
        // The header has 0 and the four rows take 1 to 4; the notes and the last button go on with
        // 5 and 6. Another row in the table means raising those two.
        rowStack->addWidget(entrance.staggered(row, int(i) + 1));
    }
    layout->addWidget(rows);

    auto* notes = new QWidget(page);
    auto* noteLines = column(notes, 4);
    for (const QString& note : {tr("Les mots de passe ne sont pas repris à l'import : aucun ne doit circuler dans un fichier. Saisissez-les une fois, Kolvenmark les range dans le trousseau de votre session."),
                                tr("Vous pourrez importer plus tard : Fichier › Importer des sessions…, le bouton de l'accueil, ou le bouton d'import en bas du panneau de gauche.")}) {
        auto* line = text(note, notes, true, true);
        line->setFont(sized(font(), font().pointSizeF() - 1.5));
        noteLines->addWidget(line);
    }
    layout->addWidget(entrance.staggered(notes, 5));

    auto* plain = new QPushButton(tr("Commencer sans rien importer"), page);
    plain->setObjectName(QStringLiteral("welcomeStartEmpty"));
    plain->setAutoDefault(false);
    // Closes the dialog without going through choose(), so no operation is stored.
    connect(plain, &QPushButton::clicked, this, &QDialog::accept);
    layout->addWidget(entrance.staggered(plain, 6), 0, Qt::AlignHCenter);
    return page;
}

} // namespace kol
