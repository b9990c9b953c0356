/*
 * Lays out the about page in one scrolling column and produces the version texts it shows and
 * copies. The constructor builds all the widgets once, from AppInfo and the component list. After
 * that only clicks matter: three buttons pass a page to the router, and one puts systemSummary()
 * on the pasteboard. build() feeds both the visible version line and the copied summary, so the
 * two agree.
 */
#include "ui/settings/AboutPage.h"

#include "app/SettingsRouter.h"
#include "app/ThirdPartyComponent.h"
#include "platform/Clipboard.h"
#include "ui/brand/Brand.h"
#include "ui/brand/KolvenmarkMark.h"
#include "ui/settings/SettingsPage.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSysInfo>
#include <QVBoxLayout>

#ifndef KOL_BUILD
// Lets the code compile when the build defines no KOL_BUILD. A definition must be a quoted string,
// since build() puts it in QStringLiteral.
#define KOL_BUILD ""
#endif

namespace kol {

namespace {

// The font is copied, changed and set again because a label gives its font as read-only; the same
// pattern serves wherever a font is altered here.
QLabel* headline(const QString& text, QWidget* parent)
{
    QLabel* label = plainLabel(text, parent, QStringLiteral("aboutHeadline"));
    QFont font = label->font();
    font.setBold(true);
    label->setFont(font);
    return label;
}

// One credit: the name in medium weight, then who made it and what it does here, dimmed.
QWidget* credit(const ThirdPartyComponent& component, QWidget* parent)
{
    auto* row = new QWidget(parent);
    // The component's file makes the object name distinct, so that a single credit can be looked
    // up.
    row->setObjectName(QStringLiteral("credit_") + component.file);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    QLabel* title = plainLabel(component.name, row, QStringLiteral("creditTitle"), 0.95);
    // The name stays on one line and keeps its own width; the detail has the stretch and wraps in
    // what is left.
    title->setWordWrap(false);
    QFont font = title->font();
    font.setWeight(QFont::Medium);
    title->setFont(font);
    // The role follows a dash in the sentence: its first word loses its capital, unless the word is
    // an acronym ("QR code" stays).
    QString role = component.role;
    // "Terminal emulator" becomes "terminal emulator", while "QR code" is kept because its second
    // letter is a capital. The empty test comes first since role[0] needs a character; a role of
    // one letter is lowered.
    if (!role.isEmpty() && !(role.size() > 1 && role[1].isUpper()))
        role[0] = role[0].toLower();
    // The three values go into a single arg() call, which fills all places in one pass: a "%2"
    // inside an author's name would not be replaced. A free function has no tr of its own, hence
    // AboutPage::tr.
    QLabel* detail = plainLabel(AboutPage::tr("%1 et contributeurs - %2 (%3)").arg(component.authors, role, component.license),
                                row, QStringLiteral("creditDetail"), 0.95, true);
    layout->addWidget(title, 0, Qt::AlignTop);
    layout->addWidget(detail, 1, Qt::AlignTop);
    return row;
}

} // namespace

// The router and the pasteboard are kept as references, so both must outlive the page.
AboutPage::AboutPage(SettingsRouter& router, Pasteboard& pasteboard, QWidget* parent)
    : QScrollArea(parent), router_(router), pasteboard_(pasteboard)
{
    setObjectName(QStringLiteral("aboutPage"));
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // A bar that is always there keeps the text width the same whatever the height of the content,
    // so wrapped lines do not shift when it would appear.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);

    auto* content = new QWidget(this);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(14);

    column->addSpacing(8);
    column->addWidget(new KolvenmarkTile(96, 1, content), 0, Qt::AlignHCenter);

    // Wrapped lines take the full width and centre their text: a wrapped label given a centred
    // place in a layout is squeezed to its narrowest width.
    auto* identity = new QVBoxLayout;
    identity->setSpacing(4);
    QLabel* name = plainLabel(QStringLiteral("Kolvenmark"), content, QStringLiteral("aboutName"));
    QFont nameFont = name->font();
    nameFont.setPointSizeF(nameFont.pointSizeF() * 2.0);
    nameFont.setWeight(QFont::DemiBold);
    name->setFont(nameFont);
    QLabel* version = plainLabel(versionLine(), content, QStringLiteral("aboutVersion"), 1.0, true);
    QLabel* description = plainLabel(tr("Terminal, SSH, SFTP, FTP, S3, RDP et outils réseau pour Linux"), content, QStringLiteral("aboutDescription"), 0.95, true);
    // Only the text is centred; the labels are added without an alignment so that they fill the
    // column.
    for (QLabel* label : {name, version, description}) {
        label->setAlignment(Qt::AlignHCenter);
        identity->addWidget(label);
    }
    column->addLayout(identity);

    column->addSpacing(4);
    column->addWidget(Brand::divider(content));
    column->addSpacing(4);

    auto* built = new QVBoxLayout;
    built->setSpacing(8);
    built->addWidget(headline(tr("Construit avec"), content));
    // Credits appear in the order of the component list; a component added there shows up here
    // without other changes.
    for (const ThirdPartyComponent& component : ThirdPartyComponent::all())
        built->addWidget(credit(component, content));
    built->addWidget(plainLabel(tr("Les textes de licence complets sont dans « Crédits et licences tierces »."), content, QStringLiteral("aboutLicencesNote"), 0.85, true));
    column->addLayout(built);

    column->addSpacing(4);
    auto* thanks = new QVBoxLayout;
    thanks->setSpacing(8);
    thanks->addWidget(headline(tr("Remerciements"), content));
    thanks->addWidget(plainLabel(tr("À la communauté du logiciel libre, dont le travail rend Kolvenmark possible."), content, QStringLiteral("aboutThanks"), 0.95));
    column->addLayout(thanks);

    column->addSpacing(8);
    auto* buttons = new QHBoxLayout;
    // One entry per button: object name, visible title and the page it opens. The stretches on
    // both sides of the row keep the buttons centred.
    const struct {
        const char* name;
        QString title;
        LegalPage page;
    } targets[] = {
        {"aboutLicence", tr("Licence"), LegalPage::license},
        {"aboutSecurity", tr("Sécurité et confidentialité"), LegalPage::security},
        {"aboutCredits", tr("Crédits et licences tierces"), LegalPage::credits},
    };
    buttons->addStretch(1);
    for (const auto& target : targets) {
        auto* button = new QPushButton(target.title, content);
        button->setObjectName(QLatin1String(target.name));
        button->setAccessibleName(target.title);
        // Copied so that the click handler holds its own value; `target` and the array are gone
        // once the constructor returns.
        const LegalPage page = target.page;
        connect(button, &QPushButton::clicked, this, [this, page] { router_.setCreditsPage(page); });
        buttons->addWidget(button);
    }
    buttons->addStretch(1);
    column->addLayout(buttons);

    auto* copy = new QPushButton(tr("Copier les informations de version"), content);
    copy->setObjectName(QStringLiteral("copyVersion"));
    copy->setAccessibleName(copy->text());
    copy->setFlat(true);
    copy->setCursor(Qt::PointingHandCursor);
    // Drawn as a link, with the colour taken from the palette so that it follows the theme.
    copy->setStyleSheet(QStringLiteral("QPushButton { border: none; color: palette(link); padding: 2px; }"));
    connect(copy, &QPushButton::clicked, this, &AboutPage::copySummary);
    column->addWidget(copy, 0, Qt::AlignHCenter);

    column->addSpacing(6);
    QLabel* rights = plainLabel(tr("© Les auteurs de Kolvenmark. Tous droits réservés.\n"
                             "Les composants libres restent sous leur propre licence."), content, QStringLiteral("aboutRights"), 0.85, true);
    rights->setAlignment(Qt::AlignHCenter);
    column->addWidget(rights);
    column->addStretch(1);
    // Set last, once the column is complete: QScrollArea wants the layout in place before it
    // receives the widget, and it then owns it.
    setWidget(content);
}

QString AboutPage::build()
{
    // An empty build value gives way to the translated word, so the version line never ends in a
    // bare "build".
    const QString value = QStringLiteral(KOL_BUILD);
    return value.isEmpty() ? tr("développement") : value;
}

QString AboutPage::versionLine()
{
    return tr("Version %1 · build %2").arg(AppInfo::version() + QLatin1Char(' ') + AppInfo::stage(), build());
}

QString AboutPage::systemSummary()
{
    // This template is not translated, so the line labels of a report stay the same in every
    // language; only the fallback word of build() goes through tr.
    return QStringLiteral("Kolvenmark %1 %2 (build %3)\n%4 · %5\n%6")
        .arg(AppInfo::version(), AppInfo::stage(), build(), QSysInfo::prettyProductName(),
             QSysInfo::currentCpuArchitecture(), ThirdPartyComponent::versionsLine());
}

// The summary is put together at the click, not when the page is built.
void AboutPage::copySummary() { pasteboard_.setText(systemSummary(), false); }

} // namespace kol
