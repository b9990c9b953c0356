/*
 * Builds the Wake-on-LAN window and keeps it in step with its store and controller. The widgets
 * hold no machine data of their own: the list is rebuilt from the store, while the status lines,
 * the result message and the checks on the form come from the controller. A click goes to the
 * controller, whose changed signal brings back refreshList() and refreshMessage(); typing goes
 * through refreshForm() alone. Since that signal destroys the row widgets, the row buttons queue
 * their action instead of running it inside their own click.
 */
#include "ui/tools/WakeOnLANView.h"

#include "ui/brand/Brand.h"

#include "platform/SymbolIcons.h"

#include <QFontDatabase>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace kol {

namespace {

// Works on a copy, in points: a 10 pt base with factor 0.85 gives 8.5 pt. The base font must
// therefore have a point size, not a pixel size.
QFont scaled(const QFont& base, double factor)
{
    QFont font = base;
    font.setPointSizeF(base.pointSizeF() * factor);
    return font;
}

// Changes the text colour alone and keeps the rest of the label's palette. The colour is fixed at
// the time of the call, so a label whose meaning changes has to be coloured again, as
// refreshMessage() does.
void colour(QLabel* label, const QColor& colour)
{
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
}

// Makes the small orange line under a field. It is created visible; refreshForm() decides
// afterwards whether it shows.
QLabel* hint(const QString& text, QWidget* parent, const char* name)
{
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setObjectName(QString::fromLatin1(name));
    label->setFont(scaled(label->font(), 0.85));
    label->setWordWrap(true);
    colour(label, StandardColour::orange());
    return label;
}

} // namespace

// The controller works on the store it is given, so store_ has to be declared before controller_
// in the class: members are built in that order and destroyed in the reverse one. The widgets are
// created first, then connected, then filled by the three refresh calls at the end.
WakeOnLANView::WakeOnLANView(const QString& directory, QWidget* parent)
    : QDialog(parent), store_(directory), controller_(store_)
{
    setObjectName(QStringLiteral("wakeOnLANView"));
    setWindowTitle(tr("Réveiller une machine"));
    setFixedSize(620, 560);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* header = new QWidget(this);
    auto* headerLayout = new QVBoxLayout(header);
    headerLayout->setContentsMargins(16, 16, 16, 16);
    headerLayout->setSpacing(4);
    auto* title = new QLabel(tr("Réveiller une machine"), header);
    QFont titleFont = scaled(title->font(), 1.3);
    titleFont.setWeight(QFont::DemiBold);
    title->setFont(titleFont);
    auto* subtitle = new QLabel(tr("Envoie un « paquet magique » sur le réseau : la machine éteinte (ou en veille) qui "
                                   "l'accepte démarre. La carte réseau de la machine doit avoir « Wake-on-LAN » activé "
                                   "dans son BIOS / UEFI."),
                                header);
    subtitle->setWordWrap(true);
    subtitle->setForegroundRole(QPalette::PlaceholderText);
    headerLayout->addWidget(title);
    headerLayout->addWidget(subtitle);
    layout->addWidget(header);
    layout->addWidget(Brand::divider(this));

    // Two pages whose order matters: refreshList() picks them by number, 0 for the text shown when
    // there is no machine and 1 for the list.
    machines_ = new QStackedWidget(this);
    auto* emptyPage = new QWidget(machines_);
    auto* emptyLayout = new QVBoxLayout(emptyPage);
    emptyLayout->setContentsMargins(16, 16, 16, 16);
    auto* empty = new QLabel(tr("Aucune machine pour l'instant. Ajoutez-en une ci-dessous : son nom et son adresse MAC "
                                "(par exemple 3c:7c:3f:12:ab:cd)."),
                             emptyPage);
    empty->setObjectName(QStringLiteral("wakeEmpty"));
    empty->setWordWrap(true);
    empty->setForegroundRole(QPalette::PlaceholderText);
    emptyLayout->addWidget(empty);
    emptyLayout->addStretch();
    list_ = new QListWidget(machines_);
    list_->setObjectName(QStringLiteral("wakeMachines"));
    list_->setAccessibleName(tr("Machines"));
    list_->setMinimumHeight(120);
    // The rows act through their own buttons, so there is nothing to select.
    list_->setSelectionMode(QAbstractItemView::NoSelection);
    list_->setFrameShape(QFrame::NoFrame);
    machines_->addWidget(emptyPage);
    machines_->addWidget(list_);
    layout->addWidget(machines_, 1);
    layout->addWidget(Brand::divider(this));

    auto* form = new QWidget(this);
    auto* formLayout = new QVBoxLayout(form);
    formLayout->setContentsMargins(16, 16, 16, 16);
    formLayout->setSpacing(10);
    auto* heading = new QLabel(tr("Ajouter une machine"), form);
    QFont headline = heading->font();
    headline.setBold(true);
    heading->setFont(headline);
    formLayout->addWidget(heading);
    auto* fields = new QHBoxLayout;
    name_ = new QLineEdit(form);
    name_->setObjectName(QStringLiteral("wakeName"));
    name_->setAccessibleName(tr("Nom"));
    name_->setPlaceholderText(tr("NAS du salon"));
    mac_ = new QLineEdit(form);
    mac_->setObjectName(QStringLiteral("wakeMac"));
    mac_->setAccessibleName(tr("Adresse MAC"));
    mac_->setPlaceholderText(tr("3c:7c:3f:12:ab:cd"));
    mac_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    add_ = new QPushButton(tr("Ajouter"), form);
    add_->setObjectName(QStringLiteral("wakeAdd"));
    add_->setAutoDefault(false); // Return in a field does not add
    auto* nameLabel = new QLabel(tr("Nom"), form);
    nameLabel->setBuddy(name_);
    auto* macLabel = new QLabel(tr("Adresse MAC"), form);
    macLabel->setBuddy(mac_);
    fields->addWidget(nameLabel);
    fields->addWidget(name_, 1);
    fields->addWidget(macLabel);
    fields->addWidget(mac_, 1);
    fields->addWidget(add_);
    formLayout->addLayout(fields);
    // Both hints stay in the layout and are shown or hidden as the text changes, so the form
    // itself is never rebuilt.
    macHint_ = hint(tr("Une adresse MAC s'écrit avec 6 paires de chiffres et de lettres de a à f (a-f), par exemple "
                       "3c:7c:3f:12:ab:cd."),
                    form, "wakeMacHint");
    formLayout->addWidget(macHint_);

    options_ = new QToolButton(form);
    options_->setObjectName(QStringLiteral("wakeOptions"));
    options_->setText(tr("Options"));
    options_->setCheckable(true);
    options_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    options_->setArrowType(Qt::RightArrow);
    options_->setAutoRaise(true);
    formLayout->addWidget(options_);
    // The optional fields live in one box, so a single setVisible() folds them all. Folding hides
    // the fields without emptying them: what was typed there still counts for refreshForm() and is
    // still passed to add().
    optionsBox_ = new QWidget(form);
    auto* optionsLayout = new QGridLayout(optionsBox_);
    optionsLayout->setContentsMargins(0, 6, 0, 0);
    optionsLayout->setVerticalSpacing(8);
    host_ = new QLineEdit(optionsBox_);
    host_->setObjectName(QStringLiteral("wakeHost"));
    host_->setAccessibleName(tr("Nom ou adresse de la machine"));
    host_->setPlaceholderText(tr("nas.local - pour voir quand elle répond"));
    broadcast_ = new QLineEdit(optionsBox_);
    broadcast_->setObjectName(QStringLiteral("wakeBroadcast"));
    broadcast_->setAccessibleName(tr("Adresse de diffusion"));
    // The whole hint does not fit the window's width: the field shows its short form, the
    // tooltip the whole.
    broadcast_->setPlaceholderText(tr("vide : ce réseau - ex. 192.168.20.255"));
    broadcast_->setToolTip(tr("vide : le réseau de cet ordinateur - ex. 192.168.20.255 pour un autre réseau"));
    auto* hostLabel = new QLabel(tr("Nom ou adresse de la machine"), optionsBox_);
    hostLabel->setBuddy(host_);
    auto* broadcastLabel = new QLabel(tr("Adresse de diffusion"), optionsBox_);
    broadcastLabel->setBuddy(broadcast_);
    broadcastHint_ = hint(tr("Adresse IPv4 attendue (par exemple 192.168.20.255)."), optionsBox_, "wakeBroadcastHint");
    optionsLayout->addWidget(hostLabel, 0, 0);
    optionsLayout->addWidget(host_, 0, 1);
    optionsLayout->addWidget(broadcastLabel, 1, 0);
    optionsLayout->addWidget(broadcast_, 1, 1);
    optionsLayout->addWidget(broadcastHint_, 2, 1);
    // Matches the button's starting state, unchecked with the arrow to the right. toggled is not
    // emitted for a state that has not changed, so the box must be hidden by hand here.
    optionsBox_->setVisible(false);
    formLayout->addWidget(optionsBox_);
    layout->addWidget(form);
    connect(options_, &QToolButton::toggled, this, [this](bool open) {
        options_->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
        optionsBox_->setVisible(open);
    });

    message_ = new QLabel(this);
    message_->setObjectName(QStringLiteral("wakeMessage"));
    message_->setTextFormat(Qt::PlainText);
    message_->setWordWrap(true);
    message_->setContentsMargins(16, 0, 16, 8);
    layout->addWidget(message_);
    Brand::addClosingRow(this, layout, QStringLiteral("wakeClose"));

    // textChanged rather than textEdited: it also fires when the code calls clear(), so the button
    // and hints are brought up to date after a machine has been added.
    for (QLineEdit* field : {name_, mac_, host_, broadcast_})
        connect(field, &QLineEdit::textChanged, this, &WakeOnLANView::refreshForm);
    connect(add_, &QPushButton::clicked, this, [this] {
        // The fields are emptied only when the controller reports success. After a refusal the
        // typed text stays, ready to be corrected.
        if (controller_.add(name_->text(), mac_->text(), host_->text(), broadcast_->text())) {
            for (QLineEdit* field : {name_, mac_, host_, broadcast_})
                field->clear();
        }
    });
    // One signal serves both the machines and the message, so both are redrawn each time,
    // whichever of them changed.
    connect(&controller_, &WakeOnLANController::changed, this, [this] {
        refreshList();
        refreshMessage();
    });
    // Nothing has been signalled yet at this point. Without these calls the window would open with
    // the wrong page, both hints showing and an empty message line taking up room.
    refreshList();
    refreshForm();
    refreshMessage();
}

// A window can be destroyed without passing through done(), so the controller is cancelled here as
// well. The members are still alive in the destructor's body, which makes this the last place to
// do it.
WakeOnLANView::~WakeOnLANView() { controller_.cancel(); }

// accept() and reject() both end here, and reject() is also where Escape and the title bar's close
// button lead. The controller is cancelled before the base class hides the dialog and reports the
// result.
void WakeOnLANView::done(int result)
{
    controller_.cancel();
    QDialog::done(result);
}

// The button depends on the MAC and broadcast texts alone; name and host cannot hold it back. The
// MAC hint has its own rule, separate from the one for the button, so the two need not change
// together.
void WakeOnLANView::refreshForm()
{
    add_->setEnabled(WakeOnLANController::canAdd(mac_->text(), broadcast_->text()));
    macHint_->setVisible(WakeOnLANController::macHintShown(mac_->text()));
    broadcastHint_->setVisible(!WakeOnLANController::broadcastValid(broadcast_->text()));
}

// A missing message hides the label, so it leaves no gap above the closing row. The colour is set
// on each call because the same label carries both errors and successes.
void WakeOnLANView::refreshMessage()
{
    const std::optional<QString>& message = controller_.message();
    message_->setVisible(message.has_value());
    message_->setText(message.value_or(QString()));
    colour(message_, controller_.messageIsError() ? StandardColour::red() : StandardColour::green());
}

// Rebuilds the whole list instead of updating rows in place. Nothing may keep a pointer to a row's
// widgets across this call, since clear() drops them along with their items.
void WakeOnLANView::refreshList()
{
    const QList<WakeTarget>& targets = store_.targets();
    machines_->setCurrentIndex(targets.isEmpty() ? 0 : 1);
    list_->clear();
    for (const WakeTarget& target : targets) {
        // Giving the item its list as parent already appends it, so there is no addItem() call.
        auto* item = new QListWidgetItem(list_);
        QWidget* widget = row(target);
        // An item does not take its height from the widget set on it. Without this hint the row
        // would get the height of an empty text line and cut off the two labels.
        item->setSizeHint(widget->sizeHint());
        list_->setItemWidget(item, widget);
    }
}

// Builds one row from the state at this moment; later changes reach it only through a new
// refreshList(). The widget is returned without a parent, and setItemWidget() hands it to the
// list.
QWidget* WakeOnLANView::row(const WakeTarget& target)
{
    auto* widget = new QWidget;
    widget->setObjectName(QStringLiteral("wakeRow"));
    auto* layout = new QHBoxLayout(widget);
    layout->setContentsMargins(10, 3, 10, 3);
    layout->setSpacing(10);
    const bool answered = controller_.hasAnswered(target.id);
    auto* icon = new QLabel(widget);
    icon->setObjectName(QStringLiteral("wakeRowIcon"));
    icon->setPixmap((answered ? SymbolIcons::tinted(QStringLiteral("checkmark.circle.fill"), StandardColour::green(), 18)
                              : SymbolIcons::tinted(QStringLiteral("power"), palette().color(QPalette::PlaceholderText), 18))
                        .pixmap(18, 18));
    icon->setAccessibleName(answered ? tr("La machine répond") : tr("Machine"));
    auto* lines = new QVBoxLayout;
    lines->setSpacing(2);
    auto* name = new QLabel(target.displayName(), widget);
    name->setObjectName(QStringLiteral("wakeRowName"));
    // The name is free text, so it is shown as typed and any markup in it is not interpreted.
    name->setTextFormat(Qt::PlainText);
    QFont medium = name->font();
    medium.setWeight(QFont::Medium);
    name->setFont(medium);
    auto* status = new QLabel(controller_.statusLine(target), widget);
    status->setObjectName(QStringLiteral("wakeRowStatus"));
    status->setTextFormat(Qt::PlainText);
    status->setFont(scaled(status->font(), 0.85));
    status->setForegroundRole(QPalette::PlaceholderText);
    lines->addWidget(name);
    lines->addWidget(status);
    auto* wake = new QPushButton(tr("Réveiller"), widget);
    wake->setObjectName(QStringLiteral("wakeRowWake"));
    // In a dialog, push buttons are auto-default: without this, Return could set off a wake.
    wake->setAutoDefault(false);
    auto* remove = new QToolButton(widget);
    remove->setObjectName(QStringLiteral("wakeRowRemove"));
    remove->setIcon(SymbolIcons::icon(QStringLiteral("trash")));
    remove->setAutoRaise(true);
    remove->setToolTip(tr("Retirer de la liste"));
    remove->setAccessibleName(tr("Retirer de la liste"));
    layout->addWidget(icon);
    layout->addLayout(lines, 1);
    layout->addWidget(wake);
    layout->addWidget(remove);
    // Copied because the slots run long after this call, when the target reference may no longer
    // be valid.
    const QUuid id = target.id;
    // The rows are rebuilt by the controller's signal, this button with them: act after its click
    // has returned.
    connect(wake, &QPushButton::clicked, this, [this, id] {
        QMetaObject::invokeMethod(this, [this, id] { controller_.wake(id); }, Qt::QueuedConnection);
    });
    connect(remove, &QToolButton::clicked, this, [this, id] {
        QMetaObject::invokeMethod(this, [this, id] { controller_.remove(id); }, Qt::QueuedConnection);
    });
    return widget;
}

} // namespace kol
