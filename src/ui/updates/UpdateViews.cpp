/*
 * Builds the widgets shown while an update is offered, downloaded and installed. Each of the two
 * views creates all its controls once; its refresh() then shows, hides and relabels them from the
 * installer's phase, at construction and again at every changed signal. The views keep no progress
 * of their own, and their buttons mostly call the actions handed in, so the decisions stay with
 * the owner. Both hold the installer by reference and must not outlive it. The windows around them
 * take their size from the content, so what refresh() does to heights also sizes the window.
 */
#include "ui/updates/UpdateViews.h"

#include "platform/AppInfo.h"
#include "platform/SymbolIcons.h"
#include "ui/brand/Brand.h"

#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace kol {
namespace {

QLabel* symbol(const QString& name, int size, QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setObjectName(QStringLiteral("symbol"));
    // The accent is read from the parent's palette once, when the label is made.
    label->setPixmap(SymbolIcons::tinted(name, Brand::accent(parent->palette()), size).pixmap(size, size));
    label->setAlignment(Qt::AlignCenter);
    return label;
}

QLabel* text(const QString& content, QWidget* parent, const QString& name)
{
    auto* label = new QLabel(content, parent);
    label->setObjectName(name);
    label->setTextFormat(Qt::PlainText);
    // A wrapped label's height depends on its width, which is why refresh() in the progress view
    // works out the caption's height itself.
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignHCenter);
    return label;
}

void scaleFont(QWidget* widget, double factor, bool bold)
{
    QFont font = widget->font();
    // Relative to the widget's current size, so the user's font setting is respected: at 10
    // points, a factor of 0.85 gives 8.5 and 1.45 gives 14.5.
    font.setPointSizeF(font.pointSizeF() * factor);
    font.setBold(bold);
    widget->setFont(font);
}

QProgressBar* determinate(QWidget* parent)
{
    auto* bar = new QProgressBar(parent);
    bar->setObjectName(QStringLiteral("progress"));
    // Thousandths, so that the bar moves more smoothly than by whole percents. The refresh()
    // methods multiply the phase's fraction by the same 1000, and the two must agree.
    bar->setRange(0, 1000);
    bar->setTextVisible(false);
    bar->setFixedWidth(260);
    return bar;
}

// The small indeterminate indicator: a busy bar.
QProgressBar* spinner(QWidget* parent)
{
    auto* bar = new QProgressBar(parent);
    bar->setObjectName(QStringLiteral("spinner"));
    // A minimum and maximum both at 0 put QProgressBar in its busy state, without any value to
    // set.
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setFixedWidth(120);
    bar->setMaximumHeight(10);
    return bar;
}

QString versionLabel()
{
    return AppInfo::version() + QLatin1Char(' ') + AppInfo::stage();
}

} // namespace

// The returned area has a fixed width and height, so it fits both a message box's grid and a
// view's layout. The caller places it, and the parent owns it.
QWidget* releaseNotesArea(const QString& notes, int width, Qt::Alignment alignment, QWidget* parent)
{
    auto* area = new QScrollArea(parent);
    area->setObjectName(QStringLiteral("notesArea"));
    area->setFrameShape(QFrame::NoFrame);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The label takes the width of the visible area and wraps to it, so the missing horizontal
    // scroll bar hides no text.
    area->setWidgetResizable(true);
    auto* label = new QLabel(notes, area);
    label->setObjectName(QStringLiteral("notes"));
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setAlignment(alignment | Qt::AlignTop);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    area->setWidget(label);
    // This has to follow setWidget(), which turns the label's background filling on. With both
    // off, the notes lie on the window's own background.
    area->viewport()->setAutoFillBackground(false);
    label->setAutoFillBackground(false);
    // As tall as the notes when they fit; beyond, a scroll bar takes its share of the width.
    const int full = label->heightForWidth(width);
    // The height is bounded so that long notes cannot push the buttons off the screen.
    if (full > releaseNotesMaximumHeight)
        area->setFixedHeight(releaseNotesMaximumHeight);
    else
        area->setFixedHeight(full);
    area->setFixedWidth(width);
    return area;
}

// --- Progress --------------------------------------------------------------------------------------

UpdateProgressView::UpdateProgressView(UpdateInstaller& installer, QWidget* parent, std::function<void()> cancel,
                                       std::function<void()> restart)
    : QWidget(parent), installer_(installer)
{
    // Labels are created empty here: refresh(), called at the end, fills them in.
    setObjectName(QStringLiteral("updateProgressView"));
    setFixedWidth(fixedWidth);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(28, 28, 28, 28);
    layout->setSpacing(14);
    layout->addWidget(symbol(QStringLiteral("arrow.down.circle.fill"), 34, this), 0, Qt::AlignHCenter);
    title_ = text({}, this, QStringLiteral("title"));
    scaleFont(title_, 1.0, true);
    layout->addWidget(title_);
    bar_ = determinate(this);
    layout->addWidget(bar_, 0, Qt::AlignHCenter);
    spinner_ = spinner(this);
    layout->addWidget(spinner_, 0, Qt::AlignHCenter);
    caption_ = text({}, this, QStringLiteral("caption"));
    scaleFont(caption_, 0.85, false);
    caption_->setForegroundRole(QPalette::PlaceholderText);
    layout->addWidget(caption_);
    restart_ = new QPushButton(tr("Installer et redémarrer"), this);
    restart_->setObjectName(QStringLiteral("restartButton"));
    restart_->setDefault(true);
    layout->addWidget(restart_, 0, Qt::AlignHCenter);
    // The callback may be empty, and the button then does nothing.
    connect(restart_, &QPushButton::clicked, this, [restart = std::move(restart)] {
        if (restart)
            restart();
    });
    // However slow the server, the download can always be stopped.
    cancel_ = new QPushButton(tr("Annuler"), this);
    cancel_->setObjectName(QStringLiteral("cancelButton"));
    layout->addWidget(cancel_, 0, Qt::AlignHCenter);
    // The owner's callback replaces the view's own cancel, so it has to stop the installer itself,
    // as the coordinator's does before closing the window.
    connect(cancel_, &QPushButton::clicked, this, [this, cancel = std::move(cancel)] {
        if (cancel)
            cancel();
        else
            installer_.cancel();
    });
    // Asked once and kept for the life of the view. It must be set before the first refresh(),
    // which uses it to choose the caption.
    replaces_ = installer_.replacesItself();
    connect(&installer_, &UpdateInstaller::changed, this, &UpdateProgressView::refresh);
    // The signal tells only of later changes, so the phase of the moment has to be drawn once by
    // hand.
    refresh();
}

QString UpdateProgressView::title(const UpdateInstaller::Phase& phase)
{
    using Kind = UpdateInstaller::Phase::Kind;
    switch (phase.kind) {
    // Idle reads as downloading because the coordinator opens the window just before it starts the
    // install. The first title is then already the right one.
    case Kind::idle:
    case Kind::downloading:
        return tr("Téléchargement…");
    case Kind::verifying:
        return tr("Vérification du fichier…");
    case Kind::installing:
        return tr("Installation…");
    case Kind::staged:
        return tr("Prêt à installer");
    case Kind::ready:
        return tr("Téléchargement terminé");
    case Kind::failed:
        return tr("Échec");
    }
    // Each listed kind returns above. This covers a value outside the enumeration and gives an
    // empty title.
    return {};
}

// Redraws everything from the current phase, so it can run any number of times and in any order of
// phases. It ends with the cancel button: the installing phase disables it only where this copy
// replaces itself, so a copy that merely places the file in Downloads can still be stopped.
void UpdateProgressView::refresh()
{
    const UpdateInstaller::Phase& phase = installer_.phase();
    title_->setText(title(phase));
    const bool downloading = phase.kind == UpdateInstaller::Phase::Kind::downloading;
    bar_->setVisible(downloading);
    // The conversion cuts the decimals: a fraction of 0.4567 gives 456, and 1.0 gives the full
    // 1000.
    bar_->setValue(int(phase.fraction * 1000));
    const bool staged = phase.kind == UpdateInstaller::Phase::Kind::staged;
    // Shown in every phase but downloading and staged, idle included, so the window shows activity
    // before the first byte arrives.
    spinner_->setVisible(!downloading && !staged);
    restart_->setVisible(staged);
    // Until the archive is checked, whether it will be installed here is what this copy can do.
    const bool replaces = staged || replaces_;
    // Staged again after a try that could not start (another copy running, too little room, a
    // cancelled quit): what happened, until the next try.
    if (staged && !phase.reason.isEmpty())
        caption_->setText(phase.reason);
    else
        caption_->setText(replaces ? tr("Kolvenmark va se fermer puis se rouvrir tout seul.")
                                   : tr("Le fichier vérifié sera placé dans votre dossier Téléchargements."));
    // A fixed-size window sizes itself by its content's hint, which a wrapped label's extra lines
    // are not part of.
    const QMargins margins = layout()->contentsMargins();
    // Computed after the text is set, for the width left between the margins: fixedWidth less 28
    // on each side, so 56 less.
    caption_->setMinimumHeight(caption_->heightForWidth(fixedWidth - margins.left() - margins.right()));
    // The inner layout is brought up to date first, because the outer one reads its size hint.
    // Without a window around it, the view is its own window() and the second step is skipped.
    layout()->activate();
    if (QWidget* outer = window(); outer != this && outer->layout())
        outer->layout()->activate();
    // Once the replace step has started, nothing is left to stop.
    cancel_->setEnabled(staged || (phase.busy() && !(replaces && phase.kind == UpdateInstaller::Phase::Kind::installing)));
}

// --- Required update -------------------------------------------------------------------------------

RequiredUpdateView::RequiredUpdateView(const RequiredUpdate& required, UpdateInstaller& installer, Actions actions,
                                       QWidget* parent)
    : QWidget(parent), required_(required), installer_(installer), actions_(std::move(actions))
{
    setObjectName(QStringLiteral("requiredUpdateView"));
    setFixedWidth(fixedWidth);
    const UpdateRelease& release = required_.release;
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(30, 30, 30, 30);
    layout->setSpacing(14);
    layout->addWidget(symbol(QStringLiteral("exclamationmark.arrow.triangle.2.circlepath"), 38, this), 0,
                      Qt::AlignHCenter);
    auto* heading = text(tr("Mise à jour requise"), this, QStringLiteral("heading"));
    scaleFont(heading, 1.45, true);
    layout->addWidget(heading);
    auto* explanation = text(tr("La version ") + versionLabel()
                                 + tr(" de Kolvenmark n'est plus prise en charge. Mettez à jour pour continuer à l'utiliser."),
                             this, QStringLiteral("explanation"));
    explanation->setForegroundRole(QPalette::PlaceholderText);
    layout->addWidget(explanation);
    // The area's width is what the two side margins of 30 leave. The notes belong to the release,
    // not to the phase, so refresh() never touches them.
    if (release.notes && !release.notes->isEmpty())
        layout->addWidget(releaseNotesArea(*release.notes, fixedWidth - 60, Qt::AlignHCenter, this), 0, Qt::AlignHCenter);
    bar_ = determinate(this);
    layout->addWidget(bar_, 0, Qt::AlignHCenter);
    spinner_ = spinner(this);
    layout->addWidget(spinner_, 0, Qt::AlignHCenter);
    failure_ = text({}, this, QStringLiteral("failure"));
    scaleFont(failure_, 0.85, false);
    // Only the text colour of this label changes. The palette is copied, altered and set back,
    // since a widget's palette cannot be edited in place.
    QPalette red = failure_->palette();
    red.setColor(QPalette::WindowText, QColor(0xD7, 0x26, 0x1E));
    failure_->setPalette(red);
    layout->addWidget(failure_);
    ready_ = text({}, this, QStringLiteral("readyPath"));
    // Lets the user copy the folder and file name.
    ready_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(ready_);

    // Created without a label: its text, its state and whether Enter presses it all depend on the
    // phase and are set in refresh().
    main_ = new QPushButton(this);
    main_->setObjectName(QStringLiteral("mainButton"));
    main_->setMinimumWidth(220);
    main_->setMinimumHeight(32);
    layout->addWidget(main_, 0, Qt::AlignHCenter);
    // One button with four actions, chosen from the phase at the moment of the click. The tests
    // come in the same order as those that pick its label in refresh(); changing one without the
    // other would make the label lie. After a failure, an installable release reaches install
    // again, so the button also serves to retry.
    connect(main_, &QPushButton::clicked, this, [this] {
        const UpdateInstaller::Phase& phase = installer_.phase();
        if (phase.kind == UpdateInstaller::Phase::Kind::ready) {
            if (actions_.reveal)
                actions_.reveal(phase.text);
        } else if (phase.kind == UpdateInstaller::Phase::Kind::staged) {
            if (actions_.restart)
                actions_.restart();
        } else if (required_.release.isInstallable()) {
            if (actions_.install)
                actions_.install();
        } else if (actions_.openUrl) {
            actions_.openUrl(QUrl(required_.release.url));
        }
    });

    auto* row = new QHBoxLayout;
    row->setSpacing(18);
    // With a stretch at each end, the links stay centred however many are visible, since hidden
    // ones take no room.
    row->addStretch();
    page_ = new QPushButton(tr("Page de téléchargement"), this);
    page_->setObjectName(QStringLiteral("pageButton"));
    page_->setFlat(true);
    page_->setCursor(Qt::PointingHandCursor);
    connect(page_, &QPushButton::clicked, this, [this] {
        if (actions_.openUrl)
            actions_.openUrl(QUrl(required_.release.url));
    });
    row->addWidget(page_);
    // A download that crawls never holds the application: it can be stopped, and the application
    // quit, at any time.
    cancel_ = new QPushButton(tr("Annuler"), this);
    cancel_->setObjectName(QStringLiteral("cancelButton"));
    cancel_->setFlat(true);
    cancel_->setCursor(Qt::PointingHandCursor);
    // Without a cancel action the view stops the installer directly, so the button works either
    // way.
    connect(cancel_, &QPushButton::clicked, this, [this] {
        if (actions_.cancel)
            actions_.cancel();
        else
            installer_.cancel();
    });
    row->addWidget(cancel_);
    quit_ = new QPushButton(tr("Quitter Kolvenmark"), this);
    quit_->setObjectName(QStringLiteral("quitButton"));
    quit_->setFlat(true);
    quit_->setCursor(Qt::PointingHandCursor);
    // There is no fallback here: without a quit action the button does nothing, so the owner has
    // to supply one.
    connect(quit_, &QPushButton::clicked, this, [this] {
        if (actions_.quit)
            actions_.quit();
    });
    row->addWidget(quit_);
    row->addStretch();
    for (QPushButton* link : {page_, cancel_, quit_}) {
        QPalette palette = link->palette();
        // Link-coloured while it can be pressed; the desktop's grey once disabled.
        palette.setColor(QPalette::Active, QPalette::ButtonText, Brand::accent(palette));
        // The two groups are set one by one because setting the role without a group would colour
        // the disabled state too.
        palette.setColor(QPalette::Inactive, QPalette::ButtonText, Brand::accent(palette));
        link->setPalette(palette);
    }
    layout->addLayout(row);

    connect(&installer_, &UpdateInstaller::changed, this, &RequiredUpdateView::refresh);
    refresh();
}

void RequiredUpdateView::refresh()
{
    using Kind = UpdateInstaller::Phase::Kind;
    const UpdateInstaller::Phase& phase = installer_.phase();
    const UpdateRelease& release = required_.release;
    const bool busy = phase.busy();
    const bool installable = release.isInstallable();
    bar_->setVisible(phase.kind == Kind::downloading);
    bar_->setValue(int(phase.fraction * 1000));
    // Unlike the progress view, nothing turns while idle: the panel can stay open long before the
    // user starts the download.
    spinner_->setVisible(phase.kind == Kind::verifying || phase.kind == Kind::installing);
    failure_->setVisible(phase.kind == Kind::failed);
    // Emptied outside a failure, so that an old message does not remain when a new try begins.
    failure_->setText(phase.kind == Kind::failed ? phase.text : QString());
    ready_->setVisible(phase.kind == Kind::ready);
    // The path is split for reading: /home/u/Docs/k.tar.gz is shown as the folder /home/u/Docs,
    // then the file k.tar.gz.
    ready_->setText(phase.kind == Kind::ready
                        ? tr("Le fichier vérifié est dans « ") + QDir::toNativeSeparators(QFileInfo(phase.text).absolutePath())
                              + tr(" » : ") + QFileInfo(phase.text).fileName()
                        : QString());
    // Ready and staged come before the installable test, because an installable release in either
    // phase would otherwise still offer the download.
    if (phase.kind == Kind::ready) {
        main_->setText(tr("Afficher le fichier"));
        main_->setEnabled(true);
        main_->setDefault(true);
    } else if (phase.kind == Kind::staged) {
        main_->setText(tr("Installer et redémarrer"));
        main_->setEnabled(true);
        main_->setDefault(true);
    } else if (installable) {
        main_->setText(tr("Mettre à jour vers ") + release.version);
        // Disabled while the installer works, so a second click cannot ask for the install again.
        // It is enabled once more after a failure or a cancel.
        main_->setEnabled(!busy);
        main_->setDefault(true);
    } else {
        main_->setText(tr("Télécharger la version ") + release.version);
        main_->setEnabled(true);
        // Enter should not send the user to the browser unasked. Buttons in a QDialog are
        // auto-default, so clearing the default alone would still let this one take Enter, hence
        // the second call.
        main_->setDefault(false);
        main_->setAutoDefault(false);
    }
    // Offered as the other way out when an install has failed. A release that cannot be installed
    // here does not need it, since the main button already opens that page.
    page_->setVisible(phase.kind == Kind::failed && installable);
    // Staged is named beside busy so that an update waiting for its restart can also be given up.
    cancel_->setVisible(busy || phase.kind == Kind::staged);
    // Controls have just appeared or gone, so the view takes its new height at once.
    adjustSize();
}

} // namespace kol
