/*
 * Edits a working copy of one session in a fixed-size form and, on confirmation, writes it to the
 * session store or hands it to a team-save callback. The build methods lay out the rows for all
 * session types up front. A bound widget writes into editing_.session and calls edited();
 * refresh() then replays refreshers_ to push the session back into the widgets, shows the rows the
 * type needs and reports the current problem. While refreshing_ is set, the change handlers return
 * without writing, which stops that circle from looping. Problem notes go in after the sections,
 * because they are inserted under existing rows.
 */
#include "ui/sessioneditor/SessionEditorDialog.h"
#include "ui/brand/MenuArrowButton.h"
#include "ui/brand/PlainText.h"

#include "model/Json.h"
#include "model/SessionColor.h"
#include "model/SessionStore.h"
#include "model/SessionTree.h"
#include "model/Text.h"
#include "platform/SymbolIcons.h"
#include "terminal/macros/MacroStore.h"
#include "ui/sessioneditor/EditorLook.h"
#include "ui/sessioneditor/SessionIconPicker.h"

#include <QAbstractItemView>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QScrollArea>
#include <QSpinBox>
#include <QToolButton>
#include <QVBoxLayout>

namespace kol {

namespace {

// The form that holds the widget (or the row container it sits in), and the row.
std::pair<QFormLayout*, int> formRow(QWidget* widget)
{
    // Climbs from the widget towards the dialog until an ancestor's layout is a form that holds
    // the current item. For key_ the first step finds the horizontal layout of its row container
    // and the cast fails; the second step asks sshForm_ for that container and gets its row.
    for (QWidget* item = widget; item && item->parentWidget(); item = item->parentWidget()) {
        if (auto* form = qobject_cast<QFormLayout*>(item->parentWidget()->layout())) {
            int row = -1;
            QFormLayout::ItemRole role;
            form->getWidgetPosition(item, &row, &role);
            // getWidgetPosition sets the row to -1 for a widget the form does not hold itself, so
            // the climb goes on instead of returning a form with no usable row.
            if (row >= 0)
                return {form, row};
        }
    }
    // A null form means that no ancestor lays the widget out in a form; callers test the form
    // before they use the row.
    return {nullptr, -1};
}

// Makes the red wrapping label used for the notes under fields and for the message above the
// buttons. Plain text keeps angle brackets in a message from being read as markup. Callers replace
// the object name with one of their own.
QLabel* problemLabel(QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setObjectName(QStringLiteral("problemNote"));
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, QColor(0xD7, 0x00, 0x15));
    label->setPalette(palette);
    return label;
}

// Gives the constructor an empty source to point at when the caller passes none, so refresh() and
// the pickers can use services_.credentials without a null test. The static lives until the
// program ends, so the pointer outlasts any dialog.
const CredentialChoices& noCredentials()
{
    static const CredentialChoices none;
    return none;
}

// A labelled row's content: its controls side by side, vertically centred.
QWidget* row(std::initializer_list<QWidget*> widgets, QWidget* parent)
{
    // Adding a widget to the layout also makes it a child of the box, whatever parent it was
    // created with. The form then knows only the box, not the controls inside, so row visibility
    // has to be set through the box.
    auto* box = new QWidget(parent);
    auto* layout = new QHBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    for (QWidget* w : widgets)
        layout->addWidget(w);
    return box;
}

QLabel* heading(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    QFont font = label->font();
    font.setBold(true);
    label->setFont(font);
    return label;
}

// A checkable button that turns its own arrow and does nothing else. Whoever creates it connects
// toggled to refresh(), which reads isChecked() and shows or hides the group that belongs to it.
QToolButton* disclosure(const char* name, const QString& text, QWidget* parent)
{
    auto* button = new QToolButton(parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setText(text);
    button->setAccessibleName(text);
    button->setCheckable(true);
    button->setAutoRaise(true);
    button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    button->setArrowType(Qt::RightArrow);
    QObject::connect(button, &QToolButton::toggled, button,
                     [button](bool open) { button->setArrowType(open ? Qt::DownArrow : Qt::RightArrow); });
    return button;
}

// Shared by the VNC and RDP gateway fields, which both edit ssh.jumpHost. As a free function it
// has no tr() of the dialog, so it names the translation context itself; the context string has to
// match the class name for the translation to be found.
QString gatewayHelp()
{
    return QCoreApplication::translate("SessionEditorDialog",
                                       "La connexion passe par un tunnel « ssh -L » ouvert via cette machine : le "
                                       "serveur visé n'a pas besoin d'être joignable directement.");
}

// setText moves the cursor to the end and drops the undo history, and refresh() runs after each
// keystroke. Typing x after the a of "abc" stores "axbc"; the refresh finds the same text in the
// field and leaves the cursor where it is. Without the comparison the next letter would land at
// the end.
void setTextIfOther(QLineEdit* edit, const QString& text)
{
    if (edit->text() != text)
        edit->setText(text);
}

} // namespace

// Takes its own copy of the session, so edits stay in the dialog until save() or an open request.
// The services are completed with defaults first, then the sections are built, then the sources of
// change are connected, and a final refresh() gives the widgets their first values and visibility.
SessionEditorDialog::SessionEditorDialog(Services services, const Session& session, bool isNew, QWidget* parent)
    : QDialog(parent), services_(std::move(services)), editing_(session, isNew)
{
    // The store is the one service that must be given. Missing credentials and an empty home are
    // filled in just below, while macros, keys, the choosers and the serial port source are tested
    // where they are used.
    Q_ASSERT(services_.store);
    if (!services_.credentials)
        services_.credentials = &noCredentials();
    // The home directory is both the starting point of the key file chooser and the base that key
    // paths are made relative to, so it needs a value before either is used.
    if (services_.home.isEmpty())
        services_.home = QDir::homePath();
    setObjectName(QStringLiteral("sessionEditor"));
    setWindowTitle(tr("Paramètres de la session"));
    setAccessibleName(tr("Paramètres de la session"));
    setFixedSize(760, 700);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* title = new QLabel(tr("Paramètres de la session"), this);
    title->setObjectName(QStringLiteral("editorTitle"));
    QFont titleFont = title->font();
    titleFont.setBold(true);
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.2);
    title->setFont(titleFont);
    title->setAlignment(Qt::AlignHCenter);
    title->setContentsMargins(0, 12, 0, 0);
    layout->addWidget(title);
    buildTypeBar(layout);

    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("editorForm"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* form = new QWidget(scroll);
    auto* sections = new QVBoxLayout(form);
    sections->setContentsMargins(16, 8, 16, 8);
    sections->setSpacing(10);
    // The order of these calls is the order on screen. Sections for other types are added as well
    // and hidden later, so changing the type needs no rebuild and keeps what the widgets were
    // bound to.
    sections->addWidget(buildConnection());
    sections->addWidget(buildSessionSection());
    sections->addWidget(buildSSHOptions());
    for (QGroupBox* box : buildRDPSections())
        sections->addWidget(box);

    vncOptions_ = new QGroupBox(tr("Options"), form);
    vncOptions_->setObjectName(QStringLiteral("vncOptions"));
    auto* vncForm = new QFormLayout(vncOptions_);
    // This field, the RDP gateway and the ssh jump field all edit ssh.jumpHost. Text typed in one
    // appears in the other two at the next refresh.
    vncGateway_ = lineEdit("vncGateway", tr("Passerelle SSH"), tr("aucune - ex. root@bastion.exemple.fr:22"),
                           [](Session& s) -> QString& { return s.ssh.jumpHost; });
    vncGateway_->setToolTip(gatewayHelp());
    vncForm->addRow(tr("Passerelle SSH"), vncGateway_);
    sections->addWidget(vncOptions_);

    ftpOptions_ = new QGroupBox(tr("Options"), form);
    ftpOptions_->setObjectName(QStringLiteral("ftpOptions"));
    auto* ftpForm = new QVBoxLayout(ftpOptions_);
    ftps_ = checkBox("ftps", tr("Chiffrer la connexion (FTPS)"), QString(), [](Session& s) -> bool& { return s.ftpSecure; });
    ftpForm->addWidget(ftps_);
    sections->addWidget(ftpOptions_);

    sections->addWidget(buildStartup());
    sections->addStretch(1);
    scroll->setWidget(form);
    layout->addWidget(scroll, 1);
    layout->addWidget(EditorLook::divider(this));
    barProblem_ = problemLabel(this);
    barProblem_->setObjectName(QStringLiteral("barProblem"));
    barProblem_->setContentsMargins(16, 8, 16, 0);
    barProblem_->hide();
    layout->addWidget(barProblem_);
    buildButtons(layout);

    if (services_.macros)
        connect(services_.macros, &MacroStore::changed, this, &SessionEditorDialog::refresh);
    // The sources come as plain QObject pointers with no common type that declares changed(), so
    // the connection goes by signal name. The names are matched at run time: a source without
    // changed(), or a refresh() that is no longer a slot, gives a warning at run time and no
    // updates, not a build error.
    for (QObject* source : std::as_const(services_.refreshOn))
        connect(source, SIGNAL(changed()), this, SLOT(refresh()));
    // A session that already uses an enterprise option shows them at once.
    enterpriseToggle_->setChecked(editing_.session.rdp.usesEnterpriseOptions());
    // changeType() scans only when the type switches to serial, so a session that is serial from
    // the start needs its scan here; otherwise the menu of detected ports would stay empty.
    if (editing_.session.type == SessionType::serial)
        scanSerialPorts();
    // Needs the finished forms, since each note is inserted below its field. If the enterprise
    // toggle was just switched on, a refresh has already run without any notes and put a problem
    // in the bar; the last refresh moves it to the field's note where one is in view.
    addProblemNotes();
    refresh();
}

SessionEditorDialog::~SessionEditorDialog() = default;

// ---- building

void SessionEditorDialog::buildTypeBar(QVBoxLayout* layout)
{
    // The numeric value of the type serves as the button id in both directions: a click casts the
    // id back to a type, and refresh() looks the tile up by it. A type with the value -1 would not
    // work, because the group then assigns an id of its own.
    auto* bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("typeBar"));
    auto* tiles = new QHBoxLayout(bar);
    tiles->setContentsMargins(12, 10, 12, 10);
    tiles->setSpacing(4);
    tiles->addStretch(1);
    typeButtons_ = new QButtonGroup(this);
    typeButtons_->setExclusive(true);
    const QColor accent = EditorLook::accent(this);
    QColor fill = accent;
    fill.setAlphaF(0.18);
    for (SessionType type : allCases<SessionType>()) {
        auto* tile = new QToolButton(bar);
        tile->setObjectName(QStringLiteral("type_") + toString(type));
        tile->setText(label(type));
        tile->setAccessibleName(tr("Type %1").arg(label(type)));
        tile->setIcon(SymbolIcons::shaded(symbol(type), tint(type), 20));
        tile->setIconSize(QSize(20, 20));
        tile->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
        tile->setCheckable(true);
        tile->setAutoRaise(true);
        tile->setFixedSize(56, 64);
        QFont font = tile->font();
        font.setPointSizeF(font.pointSizeF() * 0.85);
        tile->setFont(font);
        // The unchecked tile has a transparent border of the same width, so its content does not
        // shift by a pixel when the tile gets checked. HexArgb keeps the alpha in the colour text:
        // 0.18 of 255 is about 46, written as 2e in front of the colour. The default format would
        // drop it and give a solid fill.
        tile->setStyleSheet(QStringLiteral("QToolButton { border: 1px solid transparent; border-radius: 7px; }"
                                           "QToolButton:checked { background: %1; border: 1px solid %2; }")
                                .arg(fill.name(QColor::HexArgb), accent.name()));
        typeButtons_->addButton(tile, static_cast<int>(type));
        tiles->addWidget(tile);
    }
    tiles->addStretch(1);
    // idClicked comes from a user's click only. The setChecked call in refresh() does not raise
    // it, so showing the current type cannot start another type change.
    connect(typeButtons_, &QButtonGroup::idClicked, this,
            [this](int id) { changeType(static_cast<SessionType>(id)); });
    layout->addWidget(bar);
}

// Binds a text field to one string of the session. The accessor is kept and called anew for each
// read and write, so no reference into the session is held between calls. Several fields may use
// the same string: host_, serialDevice_, address_ and s3Host_ all edit host, and a change in one
// reaches the others through their refreshers.
QLineEdit* SessionEditorDialog::lineEdit(const char* name, const QString& accessible, const QString& placeholder,
                                         std::function<QString&(Session&)> field)
{
    auto* edit = new QLineEdit(this);
    edit->setObjectName(QString::fromLatin1(name));
    edit->setAccessibleName(accessible);
    edit->setPlaceholderText(placeholder);
    // textEdited is raised by typing and pasting but not by setText, so the refresher's own write
    // does not come back as an edit. The session is written before edited(), since the refresh it
    // starts reads the value from there.
    connect(edit, &QLineEdit::textEdited, this, [this, field](const QString& text) {
        if (refreshing_)
            return;
        field(editing_.session) = text;
        edited();
    });
    // The refresher captures the raw pointer and stays in the list for the dialog's lifetime. The
    // field therefore has to live as long as the dialog and must not be deleted and rebuilt, as
    // the shared folder rows are.
    refreshers_.append([this, edit, field] { setTextIfOther(edit, field(editing_.session)); });
    return edit;
}

// Binds a check box to one flag of the session. With an empty accessor it only creates the box,
// and the caller connects both directions itself; https_ and antiIdle_ do so because their changes
// go through a method of editing_.
QCheckBox* SessionEditorDialog::checkBox(const char* name, const QString& text, const QString& help,
                                         std::function<bool&(Session&)> field)
{
    auto* box = new QCheckBox(text, this);
    box->setObjectName(QString::fromLatin1(name));
    box->setAccessibleName(text);
    box->setToolTip(help);
    if (field) {
        // toggled is raised by setChecked too, unlike the signal used for text fields. The guard
        // is thus what keeps a refresh from counting as an edit.
        connect(box, &QCheckBox::toggled, this, [this, field](bool on) {
            if (refreshing_)
                return;
            field(editing_.session) = on;
            edited();
        });
        refreshers_.append([this, box, field] { box->setChecked(field(editing_.session)); });
    }
    return box;
}

// Edits session.port as a number, which is why it does not use lineEdit() and its string accessor.
// Two of these exist, one for network types and one for S3, both on the same port value.
QLineEdit* SessionEditorDialog::portEdit(const char* name)
{
    auto* edit = new QLineEdit(this);
    edit->setObjectName(QString::fromLatin1(name));
    edit->setAccessibleName(tr("Port"));
    // Digits only, no more than a port has, without digit grouping: a value out of range is then
    // told by the gate.
    edit->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,5}")), edit));
    connect(edit, &QLineEdit::textEdited, this, [this](const QString& text) {
        if (refreshing_)
            return;
        // Text that does not parse, such as a field just emptied, writes nothing: the session
        // keeps its previous port and no refresh runs, so the user can go on typing.
        if (const auto value = Text::parseDecimal(text)) {
            editing_.session.port = *value;
            edited();
        }
    });
    refreshers_.append([this, edit] {
        // A field being emptied to type another number is left alone while it has the focus.
        const std::optional<qint64> shown = Text::parseDecimal(edit->text());
        // Numbers are compared, not texts, so any spelling that parses to the stored port stays as
        // typed. With port 22 stored and the field emptied, it stays blank while it has the focus;
        // the next refresh after the focus has left writes 22 back.
        if (shown ? *shown != editing_.session.port : !edit->hasFocus())
            edit->setText(QString::number(editing_.session.port));
    });
    return edit;
}

// Returns the row container and hands the combo box out through picker, since the caller needs the
// container for the form and keeps the combo as a member. The rows for password and S3 secret key
// both edit session.credentialID.
QWidget* SessionEditorDialog::credentialRow(const char* name, QComboBox** picker)
{
    auto* combo = new QComboBox(this);
    combo->setObjectName(QString::fromLatin1(name));
    combo->setAccessibleName(tr("Identifiant enregistré"));
    combo->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    // activated is raised only when the user picks an entry. refreshCredentialPicker() may
    // therefore clear and refill the list without changing the session.
    connect(combo, &QComboBox::activated, this, [this, combo](int index) {
        if (refreshing_)
            return;
        // The item data holds the credential's UUID as text, and the "Aucun" entry holds an empty
        // string. That empty string clears the optional id instead of being parsed.
        const QString id = combo->itemData(index).toString();
        if (id.isEmpty())
            editing_.session.credentialID.reset();
        else
            editing_.session.credentialID = json::parseUuid(id);
        edited();
    });
    auto* manage = new QPushButton(tr("Gérer…"), this);
    manage->setObjectName(QString::fromLatin1(name) + QStringLiteral("Manage"));
    manage->setAccessibleName(tr("Gérer les identifiants"));
    // The dialog opens no credential manager itself; it passes the click on as a signal.
    // Credentials changed there appear in the pickers at the next refresh.
    connect(manage, &QPushButton::clicked, this, &SessionEditorDialog::manageCredentialsRequested);
    *picker = combo;
    refreshers_.append([this, combo] { refreshCredentialPicker(combo); });
    auto* box = row({combo, manage}, this);
    // The expanding spacer takes the spare width, so the combo and the button stay together at the
    // leading edge. The layout owns the spacer.
    box->layout()->addItem(new QSpacerItem(0, 0, QSizePolicy::Expanding));
    return box;
}

// Puts the rows for all types into a single form; refresh() picks the ones to show. buildS3Rows()
// appends to the same form, so connectionForm_ has to be set before that call.
QGroupBox* SessionEditorDialog::buildConnection()
{
    connection_ = new QGroupBox(tr("Connexion"), this);
    connection_->setObjectName(QStringLiteral("connectionSection"));
    connectionForm_ = new QFormLayout(connection_);
    auto* form = connectionForm_;

    host_ = lineEdit("host", tr("Hôte"), tr("nom ou adresse IP"), [](Session& s) -> QString& { return s.host; });
    form->addRow(tr("Hôte"), host_);
    port_ = portEdit("port");
    form->addRow(tr("Port"), port_);
    user_ = lineEdit("user", tr("Utilisateur"), QString(), [](Session& s) -> QString& { return s.username; });
    form->addRow(tr("Utilisateur"), user_);
    credentialRow_ = credentialRow("credential", &credential_);
    form->addRow(tr("Mot de passe"), credentialRow_);

    // A serial session keeps its device path in host, so this field edits the same string as the
    // host field.
    serialDevice_ = lineEdit("serialDevice", tr("Port série"), tr("/dev/ttyUSB0 ou choisir dans la liste"),
                             [](Session& s) -> QString& { return s.host; });
    serialMenu_ = new MenuArrowButton(this);
    serialMenu_->setObjectName(QStringLiteral("serialDetected"));
    serialMenu_->setText(tr("Détectés"));
    serialMenu_->setAccessibleName(tr("Ports série détectés"));
    serialMenu_->setPopupMode(QToolButton::InstantPopup);
    // The menu starts empty and is filled by scanSerialPorts(), which runs when a serial session
    // is opened, when the type changes to serial and on the menu's own refresh entry.
    serialMenu_->setMenu(new QMenu(serialMenu_));
    serialRow_ = row({serialDevice_, serialMenu_}, this);
    form->addRow(tr("Port série"), serialRow_);

    speed_ = new QComboBox(this);
    speed_->setObjectName(QStringLiteral("serialSpeed"));
    speed_->setAccessibleName(tr("Vitesse"));
    for (qint64 speed : SessionEditing::serialSpeeds())
        speed_->addItem(QString::number(speed), speed);
    connect(speed_, &QComboBox::activated, this, [this](int index) {
        if (refreshing_)
            return;
        // A serial session keeps its speed in session.port, the value the port fields edit for
        // other types. The number comes from the item data, so the text of an entry could change
        // without affecting what is stored.
        editing_.session.port = speed_->itemData(index).toLongLong();
        edited();
    });
    // A speed outside the six shows no selection and is kept until one is picked.
    refreshers_.append([this] { speed_->setCurrentIndex(speed_->findData(editing_.session.port)); });
    form->addRow(tr("Vitesse"), speed_);

    // Edits ssh.remoteCommand, the same string as the command field in the ssh options; refresh()
    // shows this one for local shells and the other for ssh.
    shellCommand_ = lineEdit("shellCommand", tr("Commande"), tr("vide = shell interactif, ex. htop"),
                             [](Session& s) -> QString& { return s.ssh.remoteCommand; });
    form->addRow(tr("Commande"), shellCommand_);
    address_ = lineEdit("address", tr("Adresse"), tr("https://…"), [](Session& s) -> QString& { return s.host; });
    form->addRow(tr("Adresse"), address_);
    buildS3Rows(form);
    return connection_;
}

// Appends the S3 rows to the connection form and fills s3Rows_, the list refresh() uses to show or
// hide them together. The box it returns is connection_ itself, not a new one, and
// buildConnection() makes no use of it.
QGroupBox* SessionEditorDialog::buildS3Rows(QFormLayout* form)
{
    auto* presets = new MenuArrowButton(this);
    presets->setObjectName(QStringLiteral("s3Presets"));
    presets->setText(tr("Remplir selon…"));
    presets->setAccessibleName(tr("Remplir selon un fournisseur"));
    presets->setPopupMode(QToolButton::InstantPopup);
    auto* menu = new QMenu(presets);
    for (const S3Preset& preset : SessionEditing::s3Presets()) {
        QAction* action = menu->addAction(preset.name);
        action->setObjectName(QStringLiteral("s3Preset"));
        // The preset is captured by value, because the loop variable is gone by the time an entry
        // is chosen. applyPreset() changes the session only; the refresh started by edited() then
        // brings the fields up to date.
        connect(action, &QAction::triggered, this, [this, preset] {
            editing_.applyPreset(preset);
            edited();
        });
    }
    presets->setMenu(menu);
    auto* presetRow = row({presets}, this);
    presetRow->layout()->addItem(new QSpacerItem(0, 0, QSizePolicy::Expanding));
    form->addRow(tr("Fournisseur"), presetRow);

    s3Host_ = lineEdit("s3Endpoint", tr("Point d'accès"), tr("s3.amazonaws.com, minio.local…"),
                       [](Session& s) -> QString& { return s.host; });
    form->addRow(tr("Point d'accès"), s3Host_);
    s3Port_ = portEdit("s3Port");
    form->addRow(tr("Port"), s3Port_);
    // Created without an accessor, because a click has to go through setS3Secure() and not just
    // set the flag. The refresher below reads s3.secure directly.
    https_ = checkBox("https", tr("Connexion chiffrée (https)"), QString(), {});
    connect(https_, &QCheckBox::toggled, this, [this](bool on) {
        if (refreshing_)
            return;
        editing_.setS3Secure(on);
        edited();
    });
    refreshers_.append([this] { https_->setChecked(editing_.session.s3.secure); });
    form->addRow(QString(), https_);
    region_ = lineEdit("region", tr("Région"), tr("us-east-1, eu-west-3, fr-par…"),
                       [](Session& s) -> QString& { return s.s3.region; });
    form->addRow(tr("Région"), region_);
    addressing_ = new QComboBox(this);
    addressing_->setObjectName(QStringLiteral("addressing"));
    addressing_->setAccessibleName(tr("Adressage des buckets"));
    for (S3Addressing a : allCases<S3Addressing>())
        addressing_->addItem(label(a), toString(a));
    connect(addressing_, &QComboBox::activated, this, [this](int index) {
        if (refreshing_)
            return;
        // The position in the combo box is the position in allCases(), here and in the refresher's
        // indexOf. The entries therefore have to be added in that order, with none left out or
        // sorted differently. The sound and gateway mode boxes rely on the same rule.
        editing_.session.s3.addressing = allCases<S3Addressing>().value(index);
        edited();
    });
    refreshers_.append([this] { addressing_->setCurrentIndex(allCases<S3Addressing>().indexOf(editing_.session.s3.addressing)); });
    form->addRow(tr("Adressage des buckets"), addressing_);
    bucket_ = lineEdit("bucket", tr("Bucket à ouvrir"), tr("facultatif - vide : la liste des buckets"),
                       [](Session& s) -> QString& { return s.s3.bucket; });
    form->addRow(tr("Bucket à ouvrir"), bucket_);
    // The access key is kept in username, so it shares its value with the user field of the
    // network types.
    accessKey_ = lineEdit("accessKey", tr("Clé d'accès"), QString(), [](Session& s) -> QString& { return s.username; });
    form->addRow(tr("Clé d'accès"), accessKey_);
    QWidget* secret = credentialRow("s3Credential", &s3Credential_);
    form->addRow(tr("Clé secrète"), secret);
    httpWarning_ = new QLabel(this);
    httpWarning_->setObjectName(QStringLiteral("httpWarning"));
    httpWarning_->setTextFormat(Qt::PlainText);
    httpWarning_->setWordWrap(true);
    httpWarning_->setText(QStringLiteral("⚠ ")
                          + tr("Sans https, les données et les requêtes circulent en clair : à réserver à un réseau "
                               "de confiance."));
    QPalette warning = httpWarning_->palette();
    warning.setColor(QPalette::WindowText, QColor(0xE6, 0x7E, 0x22));
    httpWarning_->setPalette(warning);
    form->addRow(httpWarning_);
    // These have to be the widgets the form itself holds: presetRow and secret are row containers,
    // and the button or combo inside them would not be found as a row. The warning is left out
    // because its visibility also depends on the https setting.
    s3Rows_ = {presetRow, s3Host_, s3Port_, https_, region_, addressing_, bucket_, accessKey_, secret};
    return connection_;
}

QGroupBox* SessionEditorDialog::buildSessionSection()
{
    auto* box = new QGroupBox(tr("Session"), this);
    box->setObjectName(QStringLiteral("sessionSection"));
    auto* form = new QFormLayout(box);
    name_ = lineEdit("name", tr("Nom"), QString(), [](Session& s) -> QString& { return s.name; });
    form->addRow(tr("Nom"), name_);
    iconPicker_ = new SessionIconPicker(editing_.session, box);
    iconPicker_->setObjectName(QStringLiteral("iconPicker"));
    // The picker reports a change with no data. edited() then runs refresh(), which calls the
    // picker's own refresh(); a signal raised during that call is ignored because refreshing_ is
    // set.
    connect(iconPicker_, &SessionIconPicker::edited, this, &SessionEditorDialog::edited);
    form->addRow(tr("Icône"), iconPicker_);

    folder_ = lineEdit("folder", tr("Dossier"), tr("racine (ex. Prod/Web)"), [](Session& s) -> QString& { return s.folder; });
    folderMenu_ = new MenuArrowButton(this);
    folderMenu_->setObjectName(QStringLiteral("existingFolders"));
    folderMenu_->setText(tr("Existant"));
    folderMenu_->setAccessibleName(tr("Dossiers existants"));
    folderMenu_->setPopupMode(QToolButton::InstantPopup);
    auto* menu = new QMenu(folderMenu_);
    // Rebuilt each time it opens, so folders added to the store while the editor is open appear
    // without any connection to the store.
    connect(menu, &QMenu::aboutToShow, this, [this, menu] {
        menu->clear();
        // Captures only the dialog, and each action takes a copy of the lambda. Capturing it by
        // reference would leave the actions with a dead local once the menu has been filled.
        const auto setFolder = [this](const QString& path) {
            editing_.session.folder = path;
            edited();
        };
        // An empty path stands for the root, the same value the text field gives when it is
        // cleared.
        menu->addAction(tr("Racine"), this, [setFolder] { setFolder(QString()); });
        const SessionStore& store = *services_.store;
        for (const QString& path : SessionTree::allFolderPaths(store.folders(), store.sessions()))
            menu->addAction(path, this, [setFolder, path] { setFolder(path); });
    });
    folderMenu_->setMenu(menu);
    folderRow_ = row({folder_, folderMenu_}, this);
    form->addRow(tr("Dossier"), folderRow_);
    // A shared session's place is in its shared folder, not among the personal folders.
    if (services_.saveInTeam)
        form->setRowVisible(folderRow_, false);
    return box;
}

// The box serves each type whose option block is ssh, not ssh alone. refresh() hides the single
// rows that a type such as mosh does not use, which is why the form is kept in sshForm_.
QGroupBox* SessionEditorDialog::buildSSHOptions()
{
    sshOptions_ = new QGroupBox(tr("Options"), this);
    sshOptions_->setObjectName(QStringLiteral("sshOptions"));
    sshForm_ = new QFormLayout(sshOptions_);
    auto* form = sshForm_;
    agent_ = checkBox("agentForwarding", tr("Transférer l'agent SSH (-A)"), QString(),
                      [](Session& s) -> bool& { return s.ssh.agentForwarding; });
    form->addRow(agent_);
    x11_ = checkBox("x11Forwarding", tr("Transférer l'affichage X11 (-Y, nécessite un serveur X11)"), QString(),
                    [](Session& s) -> bool& { return s.ssh.x11Forwarding; });
    form->addRow(x11_);

    key_ = lineEdit("privateKey", tr("Clé privée"), tr("vide = agent / ~/.ssh/config"),
                    [](Session& s) -> QString& { return s.ssh.privateKeyPath; });
    keyMenu_ = new MenuArrowButton(this);
    keyMenu_->setObjectName(QStringLiteral("myKeys"));
    keyMenu_->setText(tr("Mes clés"));
    keyMenu_->setAccessibleName(tr("Mes clés"));
    keyMenu_->setPopupMode(QToolButton::InstantPopup);
    keyMenu_->setMenu(new QMenu(keyMenu_));
    // Filled on opening, so the list is current and the key source is asked to scan only once the
    // user wants to see keys.
    connect(keyMenu_->menu(), &QMenu::aboutToShow, this, [this] { fillKeyMenu(true); });
    form->addRow(tr("Clé privée"), row({key_, keyMenu_}, this));

    jump_ = lineEdit("jumpHost", tr("Rebond (ProxyJump)"), tr("user@bastion.exemple.fr:22"),
                     [](Session& s) -> QString& { return s.ssh.jumpHost; });
    form->addRow(tr("Rebond (ProxyJump)"), jump_);
    remoteCommand_ = lineEdit("remoteCommand", tr("Commande à la connexion"), tr("facultatif"),
                              [](Session& s) -> QString& { return s.ssh.remoteCommand; });
    form->addRow(tr("Commande à la connexion"), remoteCommand_);

    // "Avancé" starts closed every time the editor is built.
    advancedToggle_ = disclosure("advanced", tr("Avancé"), this);
    form->addRow(advancedToggle_);
    // A form nested as one row of the outer form, so a single setRowVisible call hides the whole
    // group. Fields inside it belong to this inner form, and formRow() finds that one first when
    // it looks for the place of a note.
    advanced_ = new QWidget(this);
    advanced_->setObjectName(QStringLiteral("advancedGroup"));
    auto* advanced = new QFormLayout(advanced_);
    advanced->setContentsMargins(20, 0, 0, 0);
    compression_ = checkBox("compression", tr("Compression (-C)"), QString(),
                            [](Session& s) -> bool& { return s.ssh.compression; });
    advanced->addRow(compression_);
    keepAlive_ = new QSpinBox(this);
    keepAlive_->setObjectName(QStringLiteral("keepAlive"));
    keepAlive_->setAccessibleName(tr("Keepalive"));
    keepAlive_->setRange(0, 600);
    keepAlive_->setSingleStep(15);
    keepAliveLabel_ = new QLabel(this);
    keepAliveLabel_->setObjectName(QStringLiteral("keepAliveLabel"));
    // setValue raises valueChanged as well, so the guard matters here: it keeps a refresh from
    // writing the clamped number back into the session.
    connect(keepAlive_, &QSpinBox::valueChanged, this, [this](int value) {
        if (refreshing_)
            return;
        editing_.session.ssh.keepAliveSeconds = value;
        edited();
    });
    refreshers_.append([this] {
        const qint64 seconds = editing_.session.ssh.keepAliveSeconds;
        // The box shows at most 600, while the label gets the stored number. With 900 stored, the
        // box shows 600, the label is made from 900, and the session keeps 900 until the user
        // changes the box. The clamp also comes before the narrowing to int, so a very large value
        // cannot wrap.
        keepAlive_->setValue(int(std::clamp<qint64>(seconds, 0, 600)));
        keepAliveLabel_->setText(SessionEditing::keepAliveLabel(seconds));
    });
    auto* keepAliveRow = row({keepAliveLabel_, keepAlive_}, this);
    keepAliveRow->layout()->addItem(new QSpacerItem(0, 0, QSizePolicy::Expanding));
    advanced->addRow(keepAliveRow);
    extraArguments_ = lineEdit("extraArguments", tr("Options ssh"), tr("-o StrictHostKeyChecking=accept-new"),
                               [](Session& s) -> QString& { return s.ssh.extraArguments; });
    advanced->addRow(tr("Options ssh"), extraArguments_);
    form->addRow(advanced_);
    // The toggle is not part of the session. refresh() reads its state directly, so opening or
    // closing the group changes no stored value.
    connect(advancedToggle_, &QToolButton::toggled, this, &SessionEditorDialog::refresh);
    return sshOptions_;
}

// Builds the four RDP boxes and returns them in display order. They are also kept in rdpSections_,
// through which refresh() shows or hides them as a block.
QList<QGroupBox*> SessionEditorDialog::buildRDPSections()
{
    // Screen.
    auto* screen = new QGroupBox(tr("Écran"), this);
    screen->setObjectName(QStringLiteral("rdpScreen"));
    auto* screenForm = new QFormLayout(screen);
    resolution_ = new QComboBox(this);
    resolution_->setObjectName(QStringLiteral("resolution"));
    resolution_->setAccessibleName(tr("Résolution"));
    for (const RDPResolution& r : RDPResolution::allCases())
        resolution_->addItem(r.label(), r.rawValue);
    connect(resolution_, &QComboBox::activated, this, [this](int index) {
        if (refreshing_)
            return;
        // The raw text of the choice is stored. If the stored text matches no entry, findData
        // gives -1 in the refresher, the box shows no selection, and the stored text stays until
        // the user picks one.
        editing_.session.rdp.resolution.rawValue = resolution_->itemData(index).toString();
        edited();
    });
    refreshers_.append([this] { resolution_->setCurrentIndex(resolution_->findData(editing_.session.rdp.resolution.rawValue)); });
    screenForm->addRow(tr("Résolution"), resolution_);
    // The box needs no member: the handler and the refresher made by checkBox() keep it bound to
    // its flag, and no other code has to reach it. The other unnamed boxes below work the same
    // way.
    screenForm->addRow(checkBox("retina", tr("Écran haute densité (texte plus net)"),
                                tr("Demande un bureau en pixels haute densité : le texte est plus net, mais deux fois "
                                   "plus de pixels à transporter. Seulement avec « Adapter à la fenêtre »."),
                                [](Session& s) -> bool& { return s.rdp.retina; }));
    screenForm->addRow(checkBox("fullScreen", tr("Plein écran"),
                                tr("La session s'ouvre en plein écran. Pendant la session, le bouton de la barre "
                                   "d'outils fait de même."),
                                [](Session& s) -> bool& { return s.rdp.fullScreen; }));
    screenForm->addRow(checkBox("multiMonitor", tr("Utiliser tous les écrans"),
                                tr("Le bureau Windows s'étend sur tous les écrans de cet ordinateur."),
                                [](Session& s) -> bool& { return s.rdp.multiMonitor; }));

    // Sharing with this computer.
    auto* sharing = new QGroupBox(tr("Partage avec cet ordinateur"), this);
    sharing->setObjectName(QStringLiteral("rdpSharing"));
    auto* sharingForm = new QFormLayout(sharing);
    sharingForm->addRow(checkBox("clipboard", tr("Presse-papiers (copier-coller)"), QString(),
                                 [](Session& s) -> bool& { return s.rdp.redirectClipboard; }));
    drives_ = checkBox("drives", tr("Disques et dossiers de cet ordinateur"),
                       tr("Le serveur voit ces dossiers comme des disques. Réglage désactivé par défaut : le serveur "
                          "peut y lire et y écrire."),
                       [](Session& s) -> bool& { return s.rdp.redirectDrives; });
    sharingForm->addRow(drives_);
    sharedFolders_ = new QWidget(this);
    sharedFolders_->setObjectName(QStringLiteral("sharedFolders"));
    auto* shared = new QVBoxLayout(sharedFolders_);
    shared->setContentsMargins(20, 0, 0, 0);
    shared->setSpacing(6);
    // The folder rows have a layout of their own, so refreshSharedFolders() can empty it
    // completely without removing the add button below.
    sharedFolderRows_ = new QVBoxLayout;
    sharedFolderRows_->setSpacing(6);
    shared->addLayout(sharedFolderRows_);
    auto* add = new QPushButton(tr("Ajouter un dossier…"), sharedFolders_);
    add->setObjectName(QStringLiteral("addSharedFolder"));
    add->setAccessibleName(tr("Ajouter un dossier partagé"));
    connect(add, &QPushButton::clicked, this, &SessionEditorDialog::addSharedFolders);
    auto* addRow = row({add}, sharedFolders_);
    addRow->layout()->addItem(new QSpacerItem(0, 0, QSizePolicy::Expanding));
    shared->addWidget(addRow);
    sharingForm->addRow(sharedFolders_);
    refreshers_.append([this] { refreshSharedFolders(); });
    sharingForm->addRow(checkBox("printers", tr("Imprimantes"), tr("Les imprimantes de cet ordinateur apparaissent dans Windows."),
                                 [](Session& s) -> bool& { return s.rdp.redirectPrinters; }));
    sharingForm->addRow(checkBox("smartCards", tr("Cartes à puce"),
                                 tr("Utiliser une carte à puce ou une clé de sécurité branchée à cet ordinateur dans la "
                                    "session Windows."),
                                 [](Session& s) -> bool& { return s.rdp.redirectSmartCards; }));
    audio_ = new QComboBox(this);
    audio_->setObjectName(QStringLiteral("audio"));
    audio_->setAccessibleName(tr("Son"));
    for (RDPAudio a : allCases<RDPAudio>())
        audio_->addItem(label(a), toString(a));
    connect(audio_, &QComboBox::activated, this, [this](int index) {
        if (refreshing_)
            return;
        editing_.session.rdp.audio = allCases<RDPAudio>().value(index);
        edited();
    });
    refreshers_.append([this] { audio_->setCurrentIndex(allCases<RDPAudio>().indexOf(editing_.session.rdp.audio)); });
    sharingForm->addRow(tr("Son"), audio_);

    // Connection options.
    auto* connection = new QGroupBox(tr("Options de connexion"), this);
    connection->setObjectName(QStringLiteral("rdpConnection"));
    rdpConnectionForm_ = new QFormLayout(connection);
    domain_ = lineEdit("domain", tr("Domaine"), tr("facultatif"), [](Session& s) -> QString& { return s.rdp.domain; });
    rdpConnectionForm_->addRow(tr("Domaine"), domain_);
    // An SSH tunnel host, kept in ssh.jumpHost. It is separate from rdGateway_ further down, which
    // holds the Remote Desktop gateway in rdp.gateway; a session can have both values.
    rdpGateway_ = lineEdit("rdpGateway", tr("Passerelle SSH"), tr("aucune - ex. root@bastion.exemple.fr:22"),
                           [](Session& s) -> QString& { return s.ssh.jumpHost; });
    rdpGateway_->setToolTip(gatewayHelp());
    rdpConnectionForm_->addRow(tr("Passerelle SSH"), rdpGateway_);
    rdpConnectionForm_->addRow(checkBox("adminConsole", tr("Session console / admin"),
                                        tr("Ouvre la session console du serveur au lieu d'une session distante."),
                                        [](Session& s) -> bool& { return s.rdp.adminConsole; }));
    rdpConnectionForm_->addRow(checkBox("nla", tr("Authentification réseau (NLA, recommandé)"),
                                        tr("Vérifie l'identité avant d'afficher l'écran de connexion Windows. À couper "
                                           "seulement pour un ancien serveur."),
                                        [](Session& s) -> bool& { return s.rdp.useNLA; }));
    rdpConnectionForm_->addRow(checkBox("autoReconnect", tr("Se reconnecter seul après une coupure"), QString(),
                                        [](Session& s) -> bool& { return s.rdp.autoReconnect; }));
    antiIdle_ = checkBox("antiIdle", tr("Rester actif (anti-AFK)"),
                         tr("Bouge la souris du serveur d'un pixel chaque minute, même quand Kolvenmark est réduit ou "
                            "en arrière-plan, pour que la session ne soit pas fermée pour inactivité."),
                         {});
    // On only for a stored true; switching it off stores no value, not false.
    connect(antiIdle_, &QCheckBox::toggled, this, [this](bool on) {
        if (refreshing_)
            return;
        editing_.setAntiIdle(on);
        edited();
    });
    // Read through editing_ like the write above, so the box follows the same rule for a missing
    // value in both directions.
    refreshers_.append([this] { antiIdle_->setChecked(editing_.antiIdle()); });
    rdpConnectionForm_->addRow(antiIdle_);
    rdpConnectionForm_->addRow(checkBox("smoothGraphics", tr("Affichage fluide (RDPGFX)"),
                                        tr("Utilise les graphismes les plus récents du serveur : moins de données, "
                                           "images plus régulières. À couper si un vieux serveur affiche mal."),
                                        [](Session& s) -> bool& { return s.rdp.smoothGraphics; }));
    rdpConnectionForm_->addRow(checkBox("commandAsControl", tr("Les raccourcis Ctrl vont à Windows (Ctrl+C copie dans Windows)"),
                                        QString(), [](Session& s) -> bool& { return s.rdp.commandAsControl; }));

    // An untitled box whose toggle button acts as its heading. Only the inner group is hidden when
    // closed, so the button stays in reach to open it again.
    auto* last = new QGroupBox(this);
    last->setObjectName(QStringLiteral("rdpEnterprise"));
    auto* lastLayout = new QVBoxLayout(last);
    enterpriseToggle_ = disclosure("enterpriseToggle", tr("Entreprise et options avancées"), this);
    lastLayout->addWidget(enterpriseToggle_);
    lastLayout->addWidget(buildEnterprise());
    connect(enterpriseToggle_, &QToolButton::toggled, this, &SessionEditorDialog::refresh);

    rdpSections_ = {screen, sharing, connection, last};
    return rdpSections_;
}

// Builds the group behind the enterprise toggle as a form of its own. enterpriseForm_ is kept
// because refresh() hides single rows in it, such as the gateway details while no gateway is
// entered.
QWidget* SessionEditorDialog::buildEnterprise()
{
    enterprise_ = new QWidget(this);
    enterprise_->setObjectName(QStringLiteral("enterpriseGroup"));
    enterpriseForm_ = new QFormLayout(enterprise_);
    enterpriseForm_->setContentsMargins(0, 6, 0, 0);
    enterpriseForm_->setVerticalSpacing(10);
    auto* form = enterpriseForm_;
    form->addRow(heading(tr("Passerelle RD (Bureau à distance par Internet)"), enterprise_));
    rdGateway_ = lineEdit("rdGateway", tr("Passerelle"), tr("aucune - ex. rdgw.entreprise.fr"),
                          [](Session& s) -> QString& { return s.rdp.gateway; });
    form->addRow(tr("Passerelle"), rdGateway_);
    gatewayMode_ = new QComboBox(this);
    gatewayMode_->setObjectName(QStringLiteral("gatewayMode"));
    gatewayMode_->setAccessibleName(tr("Utiliser la passerelle"));
    for (RDPGatewayMode m : allCases<RDPGatewayMode>())
        gatewayMode_->addItem(label(m), toString(m));
    connect(gatewayMode_, &QComboBox::activated, this, [this](int index) {
        if (refreshing_)
            return;
        editing_.session.rdp.gatewayMode = allCases<RDPGatewayMode>().value(index);
        edited();
    });
    refreshers_.append([this] { gatewayMode_->setCurrentIndex(allCases<RDPGatewayMode>().indexOf(editing_.session.rdp.gatewayMode)); });
    form->addRow(tr("Utiliser la passerelle"), gatewayMode_);
    gatewayCredentials_ = new QComboBox(this);
    gatewayCredentials_->setObjectName(QStringLiteral("gatewayCredentials"));
    gatewayCredentials_->setAccessibleName(tr("Identifiants"));
    gatewayCredentials_->addItem(tr("Les mêmes que le serveur"), false);
    gatewayCredentials_->addItem(tr("Différents"), true);
    connect(gatewayCredentials_, &QComboBox::activated, this, [this](int index) {
        if (refreshing_)
            return;
        // The choice is taken from the position, so the order of the two entries above is fixed: 0
        // is the server's credentials, 1 is separate ones. The refresher maps the flag back to the
        // same positions.
        editing_.session.rdp.gatewaySeparateCredentials = index == 1;
        edited();
    });
    refreshers_.append([this] { gatewayCredentials_->setCurrentIndex(editing_.session.rdp.gatewaySeparateCredentials ? 1 : 0); });
    form->addRow(tr("Identifiants"), gatewayCredentials_);
    gatewayUser_ = lineEdit("gatewayUser", tr("Utilisateur de la passerelle"), tr("demandé à la connexion"),
                            [](Session& s) -> QString& { return s.rdp.gatewayUser; });
    form->addRow(tr("Utilisateur de la passerelle"), gatewayUser_);
    gatewayDomain_ = lineEdit("gatewayDomain", tr("Domaine de la passerelle"), tr("facultatif"),
                              [](Session& s) -> QString& { return s.rdp.gatewayDomain; });
    form->addRow(tr("Domaine de la passerelle"), gatewayDomain_);
    gatewayNote_ = EditorLook::note(tr("Le mot de passe est demandé à la connexion (et peut être gardé dans le trousseau)."),
                                    enterprise_);
    gatewayNote_->setObjectName(QStringLiteral("gatewayNote"));
    form->addRow(gatewayNote_);

    form->addRow(EditorLook::divider(enterprise_));
    form->addRow(heading(tr("Sécurité"), enterprise_));
    form->addRow(checkBox("entraID", tr("Compte Microsoft Entra ID (Azure AD)"),
                          tr("Connexion avec un compte professionnel Microsoft, pour les PC et machines virtuelles "
                             "Azure. Utilisez le nom du PC, pas son adresse IP."),
                          [](Session& s) -> bool& { return s.rdp.entraID; }));
    form->addRow(checkBox("restrictedAdmin", tr("Restricted Admin (le mot de passe n'est pas envoyé au serveur)"),
                          tr("Pour administrer un serveur depuis un poste moins sûr. Le serveur doit l'autoriser."),
                          [](Session& s) -> bool& { return s.rdp.restrictedAdmin; }));
    form->addRow(checkBox("legacySecurity", tr("Chiffrement RDP classique (très anciens serveurs)"),
                          tr("Accepte le chiffrement d'avant Windows Vista. À n'activer que si le serveur refuse la "
                             "connexion autrement."),
                          [](Session& s) -> bool& { return s.rdp.allowLegacySecurity; }));

    form->addRow(EditorLook::divider(enterprise_));
    form->addRow(heading(tr("Au démarrage de la session"), enterprise_));
    startProgram_ = lineEdit("startProgram", tr("Programme à lancer"), tr("à la place du bureau - ex. C:\\Apps\\compta.exe"),
                             [](Session& s) -> QString& { return s.rdp.startProgram; });
    form->addRow(tr("Programme à lancer"), startProgram_);
    startDirectory_ = lineEdit("startDirectory", tr("Dossier de travail"), tr("facultatif"),
                               [](Session& s) -> QString& { return s.rdp.startDirectory; });
    form->addRow(tr("Dossier de travail"), startDirectory_);

    form->addRow(EditorLook::divider(enterprise_));
    form->addRow(heading(tr("Infrastructure"), enterprise_));
    form->addRow(tr("Équilibreur de charge"),
                 lineEdit("loadBalanceInfo", tr("Équilibreur de charge"),
                          tr("RD Connection Broker - ex. tsv://MS Terminal Services Plugin.1.Collection"),
                          [](Session& s) -> QString& { return s.rdp.loadBalanceInfo; }));
    form->addRow(tr("Machine virtuelle Hyper-V"),
                 lineEdit("hyperVMachineID", tr("Machine virtuelle Hyper-V"),
                          tr("identifiant (GUID) - ouvre sa console, port 2179"),
                          [](Session& s) -> QString& { return s.rdp.hyperVMachineID; }));
    return enterprise_;
}

// The macro box, the delay and the two notes share one refresher. refresh() decides separately
// which of the rows are visible, from the stored macro id and from whether any macros exist.
QGroupBox* SessionEditorDialog::buildStartup()
{
    startup_ = new QGroupBox(tr("Au démarrage"), this);
    startup_->setObjectName(QStringLiteral("startupSection"));
    startupForm_ = new QFormLayout(startup_);
    macro_ = new QComboBox(this);
    macro_->setObjectName(QStringLiteral("startupMacro"));
    macro_->setAccessibleName(tr("Macro"));
    connect(macro_, &QComboBox::activated, this, [this](int index) {
        if (refreshing_)
            return;
        const QString id = macro_->itemData(index).toString();
        if (id.isEmpty())
            editing_.session.startupMacroID.reset();
        else
            editing_.session.startupMacroID = json::parseUuid(id);
        edited();
    });
    startupForm_->addRow(tr("Macro"), macro_);
    delay_ = new QDoubleSpinBox(this);
    delay_->setObjectName(QStringLiteral("startupDelay"));
    delay_->setAccessibleName(tr("Délai avant la macro"));
    // The box limits only what is shown and what can be entered. A stored delay of 150 appears as
    // 120; the guard in the handler keeps the session at 150, and the label is made from 150 as
    // well.
    delay_->setRange(0, 120);
    delay_->setSingleStep(0.5);
    delay_->setDecimals(1);
    delay_->setSuffix(tr(" s"));
    delayLabel_ = new QLabel(this);
    delayLabel_->setObjectName(QStringLiteral("startupDelayLabel"));
    connect(delay_, &QDoubleSpinBox::valueChanged, this, [this](double value) {
        if (refreshing_)
            return;
        editing_.session.startupMacroDelay = value;
        edited();
    });
    delayRow_ = row({delayLabel_, delay_}, this);
    delayRow_->layout()->addItem(new QSpacerItem(0, 0, QSizePolicy::Expanding));
    startupForm_->addRow(delayRow_);
    delayNote_ = EditorLook::note(tr("Le délai laisse le temps à la connexion de s'établir (mot de passe, bannière). La "
                                     "macro est rejouée comme si vous tapiez, avec ses pauses."),
                                  this);
    delayNote_->setObjectName(QStringLiteral("startupDelayNote"));
    startupForm_->addRow(delayNote_);
    noMacroNote_ = EditorLook::note(tr("Aucune macro enregistrée : enregistrez-en une depuis l'onglet « Macros » du "
                                       "panneau de gauche, puis choisissez-la ici."),
                                    this);
    noMacroNote_->setObjectName(QStringLiteral("noMacroNote"));
    startupForm_->addRow(noMacroNote_);
    refreshers_.append([this] {
        // The list is refilled on each refresh, so a macro that was added, renamed or deleted
        // while the editor is open shows up as soon as the macro store reports its change.
        refreshMacros();
        delay_->setValue(editing_.session.startupMacroDelay);
        delayLabel_->setText(SessionEditing::macroDelayLabel(editing_.session.startupMacroDelay));
    });
    return startup_;
}

void SessionEditorDialog::buildButtons(QVBoxLayout* layout)
{
    auto* bar = new QWidget(this);
    auto* buttons = new QHBoxLayout(bar);
    buttons->setContentsMargins(12, 12, 12, 12);
    // A new session has no stored form to fall back on, so it gets no such button, and its main
    // button reads "OK" because it saves and opens in one step.
    if (!editing_.isNew()) {
        auto* openOnly = new QPushButton(tr("Ouvrir sans enregistrer"), bar);
        openOnly->setObjectName(QStringLiteral("openWithoutSaving"));
        openOnly->setAccessibleName(tr("Ouvrir sans enregistrer"));
        // Push buttons in a dialog are auto-default unless told otherwise, and a focused one would
        // take over the Enter key. Switching that off here and on the cancel button keeps Enter on
        // the main button.
        openOnly->setAutoDefault(false);
        // Sends the edited copy as it stands and closes the dialog. The store is not written, so
        // the changes last only for what the receiver does with them; false marks the session as
        // unsaved where save() sends true.
        connect(openOnly, &QPushButton::clicked, this, [this] {
            Q_EMIT openRequested(editing_.session, false);
            accept();
        });
        buttons->addWidget(openOnly);
    }
    buttons->addStretch(1);
    primary_ = new QPushButton(editing_.isNew() ? tr("OK") : tr("Enregistrer"), bar);
    primary_->setObjectName(QStringLiteral("primary"));
    primary_->setAccessibleName(primary_->text());
    primary_->setMinimumWidth(82);
    primary_->setDefault(true);
    connect(primary_, &QPushButton::clicked, this, &SessionEditorDialog::save);
    auto* cancel = new QPushButton(tr("Annuler"), bar);
    cancel->setObjectName(QStringLiteral("cancel"));
    cancel->setAccessibleName(tr("Annuler"));
    cancel->setMinimumWidth(82);
    cancel->setAutoDefault(false);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    buttons->addWidget(primary_);
    buttons->addSpacing(60);
    buttons->addWidget(cancel);
    buttons->addStretch(1);
    // The open-without-saving button sits at the leading edge; the pair stays centred.
    if (!editing_.isNew())
        buttons->addSpacing(buttons->itemAt(0)->widget()->sizeHint().width());
    layout->addWidget(bar);
}

// ---- behaviour

void SessionEditorDialog::changeType(SessionType type)
{
    // Worked out before the type is changed, since afterwards the session is serial in either
    // case. Clicking the serial tile again thus does not rescan; the menu has its own entry for
    // that.
    const bool serialComesIntoView = type == SessionType::serial && editing_.session.type != SessionType::serial;
    editing_.changeType(type);
    if (serialComesIntoView)
        scanSerialPorts();
    refresh();
}

// The common last step of the widgets' handlers, called after the session has been written. It
// does nothing during a refresh, because a nested run would clear refreshing_ at its end and leave
// the rest of the outer run unguarded.
void SessionEditorDialog::edited()
{
    if (!refreshing_)
        refresh();
}

// Brings the whole form in line with the session: values first, then visibility, then the problem,
// which depends on what is visible. It reads the session and does not write it, so it may run at
// any time, also when a store or another source reports a change.
void SessionEditorDialog::refresh()
{
    refreshing_ = true;
    const Session& s = editing_.session;
    const SessionType type = s.type;
    for (const auto& show : std::as_const(refreshers_))
        show();
    // Keys found by the scan the open menu asked for appear in it at once.
    if (keyMenu_ && keyMenu_->menu()->isVisible())
        fillKeyMenu(false);

    // A button group returns null for an id it does not know, so a type without a tile leaves the
    // bar as it is.
    if (QAbstractButton* tile = typeButtons_->button(static_cast<int>(type)))
        tile->setChecked(true);

    const std::optional<CredentialChoice> credential = services_.credentials->credential(s.credentialID);
    // The types that share the rows for host, port, user and password. Serial, shell, browser and
    // S3 sessions have rows of their own, partly on the same stored values.
    const bool network = type == SessionType::ssh || type == SessionType::telnet || type == SessionType::rdp
                      || type == SessionType::vnc || type == SessionType::sftp || type == SessionType::ftp
                      || type == SessionType::mosh;
    connectionForm_->setRowVisible(host_, network);
    connectionForm_->setRowVisible(port_, network);
    connectionForm_->setRowVisible(user_, network);
    // Telnet too: a stored password is typed at its login prompt like at ssh's.
    connectionForm_->setRowVisible(credentialRow_, network);
    connectionForm_->setRowVisible(serialRow_, type == SessionType::serial);
    connectionForm_->setRowVisible(speed_, type == SessionType::serial);
    connectionForm_->setRowVisible(shellCommand_, type == SessionType::shell);
    connectionForm_->setRowVisible(address_, type == SessionType::browser);
    for (QWidget* w : std::as_const(s3Rows_))
        connectionForm_->setRowVisible(w, type == SessionType::s3);
    connectionForm_->setRowVisible(httpWarning_, type == SessionType::s3 && !s.s3.secure);
    // The row serves several types, and what the secret is called depends on the type, so the
    // label made when the form was built gets its text here.
    if (QLabel* label = qobject_cast<QLabel*>(connectionForm_->labelForField(credentialRow_)))
        label->setText(SessionEditing::credentialLabel(type));
    // Telnet without a credential is handled apart, to mark the user name as optional. With a
    // credential it takes the general path, like the other types.
    if (type == SessionType::telnet && !credential) {
        user_->setPlaceholderText(tr("facultatif"));
        user_->setEnabled(true);
    } else {
        user_->setPlaceholderText(SessionEditing::userPrompt(type, credential));
        // A chosen credential locks the field, but the typed user name stays in the session and
        // can be edited again once "Aucun" is picked.
        user_->setEnabled(!credential);
    }
    // Asks for the S3 wording whatever the current type is; the field is visible only for S3, so
    // the text is already right when the user switches to it.
    accessKey_->setPlaceholderText(SessionEditing::userPrompt(SessionType::s3, credential));
    accessKey_->setEnabled(!credential);

    // A placeholder is seen only while the field is empty, so it shows the name the session will
    // go by if none is entered.
    name_->setPlaceholderText(s.displayName());
    iconPicker_->refresh();

    const EditorOptionBlock block = SessionEditing::options(type);
    sshOptions_->setVisible(block == EditorOptionBlock::ssh);
    sshForm_->setRowVisible(x11_, type == SessionType::ssh);
    // Mosh cannot go through a jump host and its opening refuses one: the field is not offered,
    // yet stays while it holds a value (kept from another type) so that value can be removed.
    sshForm_->setRowVisible(jump_, type != SessionType::mosh || !Text::trimmedWhitespace(s.ssh.jumpHost).isEmpty());
    sshForm_->setRowVisible(remoteCommand_, type == SessionType::ssh);
    sshForm_->setRowVisible(advancedToggle_, type == SessionType::ssh);
    sshForm_->setRowVisible(advanced_, type == SessionType::ssh && advancedToggle_->isChecked());
    for (QGroupBox* box : std::as_const(rdpSections_))
        box->setVisible(block == EditorOptionBlock::rdp);
    // Hides the list without clearing it: switching the drives off and on again brings back the
    // same folders.
    sharedFolders_->setVisible(s.rdp.redirectDrives);
    // A credential carries its own domain: the field is hidden, the stored value kept.
    rdpConnectionForm_->setRowVisible(domain_, !credential);
    enterprise_->setVisible(enterpriseToggle_->isChecked());
    // Spaces alone count as no gateway: with "  " entered, the rows that depend on it stay hidden.
    // The values in those rows are kept.
    const bool gateway = !Text::trimmedWhitespace(s.rdp.gateway).isEmpty();
    enterpriseForm_->setRowVisible(gatewayMode_, gateway);
    enterpriseForm_->setRowVisible(gatewayCredentials_, gateway);
    // Needs both conditions, since the flag for separate credentials stays stored after the
    // gateway is removed and would otherwise keep these rows in view.
    enterpriseForm_->setRowVisible(gatewayUser_, gateway && s.rdp.gatewaySeparateCredentials);
    enterpriseForm_->setRowVisible(gatewayDomain_, gateway && s.rdp.gatewaySeparateCredentials);
    enterpriseForm_->setRowVisible(gatewayNote_, gateway && s.rdp.gatewaySeparateCredentials);
    enterpriseForm_->setRowVisible(startDirectory_, !s.rdp.startProgram.isEmpty());
    vncOptions_->setVisible(block == EditorOptionBlock::vncGateway);
    ftpOptions_->setVisible(block == EditorOptionBlock::ftp);

    startup_->setVisible(SessionEditing::hasStartupMacro(type));
    const bool hasMacros = services_.macros && !services_.macros->macros().isEmpty();
    startupForm_->setRowVisible(delayRow_, s.startupMacroID.has_value());
    startupForm_->setRowVisible(delayNote_, s.startupMacroID.has_value());
    // Shown only when there is nothing to choose and nothing stored. If the session names a macro
    // that was deleted, the delay rows stay, the picker shows no selection, and this note stays
    // hidden.
    startupForm_->setRowVisible(noMacroNote_, !s.startupMacroID && !hasMacros);

    // Has to come after the visibility is set: showProblem() puts the message under the field only
    // if that field is in view, and would judge by the previous type's rows if it ran earlier.
    const std::optional<SessionEditing::Problem> problem = editing_.problem();
    showProblem(problem);
    primary_->setEnabled(!problem);
    refreshing_ = false;
}

// Creates a hidden note below each field that can be named in a problem and records it under that
// field. Fields must already sit in a form; one that does not is skipped, and its problems then
// appear in the bar above the buttons.
void SessionEditorDialog::addProblemNotes()
{
    const QList<QWidget*> fields = {host_,   port_,   user_,      serialDevice_, address_, s3Host_,
                                    s3Port_, region_, bucket_,    accessKey_,    folder_,  key_,
                                    jump_,   extraArguments_,     vncGateway_,   rdpGateway_};
    for (QWidget* field : fields) {
        // The row is looked up for each field in turn, because each inserted note pushes the later
        // rows down. host_ is in row 0 and gets its note in row 1; port_ has moved from row 1 to
        // row 2, so its note goes to row 3. Row numbers collected beforehand would be wrong from
        // the second field on.
        const auto [form, row] = formRow(field);
        if (!form)
            continue;
        QLabel* note = problemLabel(form->parentWidget());
        note->setObjectName(field->objectName() + QStringLiteral("Problem"));
        form->insertRow(row + 1, QString(), note); // under the field, in its column
        form->setRowVisible(note, false);
        problemNotes_.insert(field, note);
    }
}

// Finds the field by the name the problem carries, compared as translated text. These names are
// not the captions in the form: "Bucket" stands for the field captioned "Bucket à ouvrir". A name
// that is changed on one side only no longer matches, and its message moves to the bar.
QWidget* SessionEditorDialog::problemField(const QString& field) const
{
    const SessionType type = editing_.session.type;
    const bool s3 = type == SessionType::s3;
    // Where several fields edit one value, the type decides which is meant. A port problem belongs
    // to s3Port_ for S3 and to port_ otherwise; a jump host problem goes to the VNC field, the RDP
    // field or the ssh one.
    const QList<std::pair<QString, QWidget*>> fields = {
        {tr("Hôte"), s3 ? s3Host_ : host_},
        {tr("Point d'accès"), s3Host_},
        {tr("Adresse"), address_},
        {tr("Port série"), serialDevice_},
        {tr("Port"), s3 ? s3Port_ : port_},
        {tr("Utilisateur"), user_},
        {tr("Clé d'accès"), accessKey_},
        {tr("Région"), region_},
        {tr("Bucket"), bucket_},
        {tr("Dossier"), folder_},
        {tr("Clé privée"), key_},
        {tr("Hôte de rebond"), type == SessionType::vnc ? vncGateway_ : type == SessionType::rdp ? rdpGateway_ : jump_},
        {tr("Options ssh"), extraArguments_},
    };
    for (const auto& [label, widget] : fields)
        if (label == field)
            return widget;
    return nullptr;
}

// Shows a problem in one place only: under its field if that can be seen, otherwise in the bar
// above the buttons. Called with no value, it clears both places and the button's tooltip.
void SessionEditorDialog::showProblem(const std::optional<SessionEditing::Problem>& problem)
{
    QWidget* field = problem ? problemField(problem->field) : nullptr;
    // isVisibleTo asks whether the field would show if the dialog were on screen, so it also works
    // during construction, when isVisible would be false for each widget. A field in a closed
    // group gives false: a bad ssh option under a closed "Avancé" is told in the bar.
    QLabel* shown = field && field->isVisibleTo(this) ? problemNotes_.value(field) : nullptr;
    for (auto it = problemNotes_.cbegin(); it != problemNotes_.cend(); ++it) {
        // All notes are gone through, so the one from the previous problem is cleared. The problem
        // is read only for the note that equals shown, and shown is set only if there is a
        // problem, so an empty optional is not dereferenced.
        it.value()->setText(it.value() == shown ? problem->message : QString());
        if (const auto [form, row] = formRow(it.value()); form)
            form->setRowVisible(it.value(), it.value() == shown);
    }
    barProblem_->setVisible(problem && !shown);
    barProblem_->setText(problem && !shown ? problem->message : QString());
    primary_->setToolTip(problem ? problem->message : QString());
}

// Refills the list and selects by id, not by position, because the credentials may have changed
// since the last run. "Aucun" has to stay first, as index 0 is what a session without a credential
// selects.
void SessionEditorDialog::refreshCredentialPicker(QComboBox* picker)
{
    picker->clear();
    picker->addItem(tr("Aucun"), QString());
    for (const CredentialChoice& c : services_.credentials->credentials())
        picker->addItem(c.label, json::uuidText(c.id));
    const auto& id = editing_.session.credentialID;
    // A credential that no longer exists leaves the picker without a selection.
    picker->setCurrentIndex(id ? picker->findData(json::uuidText(*id)) : 0);
}

// Works like the credential picker. Without a macro store only "Aucune" is listed; a stored id
// that matches no macro selects nothing and stays in the session until the user picks an entry.
void SessionEditorDialog::refreshMacros()
{
    macro_->clear();
    macro_->addItem(tr("Aucune"), QString());
    if (services_.macros)
        for (const Macro& m : services_.macros->macros())
            macro_->addItem(m.name, json::uuidText(m.id));
    const auto& id = editing_.session.startupMacroID;
    macro_->setCurrentIndex(id ? macro_->findData(json::uuidText(*id)) : 0);
}

// Reads the ports anew and rebuilds the menu from them. It leaves the session alone, so a device
// that is not plugged in stays entered. The last entry calls this method again.
void SessionEditorDialog::scanSerialPorts()
{
    // A port source passed in by the caller takes the place of the real detection.
    serialPorts_ = services_.serialPorts ? services_.serialPorts() : SerialPorts::detected();
    QMenu* menu = serialMenu_->menu();
    menu->clear();
    if (serialPorts_.isEmpty()) {
        // A disabled entry tells the user that the search found nothing; the refresh entry below
        // it stays usable.
        menu->addAction(tr("Aucun port série détecté"))->setEnabled(false);
    } else {
        for (const QString& path : std::as_const(serialPorts_)) {
            menu->addAction(path, this, [this, path] {
                // The path goes into host, and the refresh then shows it in the device field. It
                // is captured by value, because serialPorts_ may be replaced by a later scan.
                editing_.session.host = path;
                edited();
            });
        }
    }
    menu->addSeparator();
    menu->addAction(tr("Actualiser la liste"), this, &SessionEditorDialog::scanSerialPorts);
}

// Rebuilds the key menu from the keys known now. Opening the menu passes true, so an empty list
// also asks the source for a scan; refresh() passes false, because it refills an open menu and
// would otherwise request another scan on each run that still finds no key.
void SessionEditorDialog::fillKeyMenu(bool rescanWhenEmpty)
{
    QMenu* menu = keyMenu_->menu();
    menu->clear();
    const QList<KeyChoice> keys = services_.keys ? services_.keys->keys() : QList<KeyChoice>();
    for (const KeyChoice& key : keys) {
        // An entry without its private half cannot serve as the session's private key, so it is
        // not offered.
        if (!key.hasPrivate)
            continue;
        menu->addAction(QFileInfo(key.path).fileName() + QStringLiteral(" - ") + key.type, this, [this, key] {
            editing_.session.ssh.privateKeyPath = SessionEditing::homeRelative(key.path, services_.home);
            edited();
        });
    }
    if (keys.isEmpty()) {
        menu->addAction(tr("Aucune clé dans ~/.ssh"))->setEnabled(false);
        if (services_.keys && rescanWhenEmpty)
            services_.keys->refresh();
    }
    menu->addSeparator();
    menu->addAction(tr("Autre fichier…"), this, &SessionEditorDialog::pickKey);
}

// Lets the user choose a key file outside the list and stores its path as the menu does, through
// homeRelative() with the same home directory.
void SessionEditorDialog::pickKey()
{
    const QString start = services_.home + QStringLiteral("/.ssh");
    std::optional<QString> chosen;
    if (services_.chooseKeyFile) {
        chosen = services_.chooseKeyFile(start);
    } else {
        QFileDialog dialog(this, tr("Clé privée"), start);
        dialog.setFileMode(QFileDialog::ExistingFile);
        // Hidden entries are switched on because keys usually live in a directory whose name
        // starts with a dot, which the dialog would not list otherwise.
        dialog.setFilter(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty())
            chosen = dialog.selectedFiles().first();
    }
    // No value means the choice was cancelled: the stored path stays, and no refresh is needed.
    if (!chosen)
        return;
    editing_.session.ssh.privateKeyPath = SessionEditing::homeRelative(*chosen, services_.home);
    edited();
}

// Collects one or more folders, from the caller's chooser if there is one, and hands the whole
// list to editing_ in one call, so the rows are rebuilt once and not for each folder.
void SessionEditorDialog::addSharedFolders()
{
    QStringList chosen;
    if (services_.chooseFolders) {
        chosen = services_.chooseFolders();
    } else {
        QFileDialog dialog(this, tr("Partager"));
        dialog.setFileMode(QFileDialog::Directory);
        dialog.setOption(QFileDialog::ShowDirsOnly);
        // The platform dialog chooses one folder only; this one lets several be selected.
        dialog.setOption(QFileDialog::DontUseNativeDialog);
        dialog.setLabelText(QFileDialog::Accept, tr("Partager"));
        // The dialog's own views take single selections in directory mode, so each is set to
        // extended selection. They can be reached as child widgets only because the native dialog
        // was switched off above; this loop has to follow that option.
        for (QAbstractItemView* view : dialog.findChildren<QAbstractItemView*>())
            view->setSelectionMode(QAbstractItemView::ExtendedSelection);
        if (dialog.exec() == QDialog::Accepted)
            chosen = dialog.selectedFiles();
    }
    if (chosen.isEmpty())
        return;
    editing_.addSharedFolders(chosen);
    edited();
}

// Deletes the rows and builds them again from the stored list on each refresh. No pointer to a
// row's widgets may therefore be kept beyond one run, and a row's own signal must not lead here
// directly.
void SessionEditorDialog::refreshSharedFolders()
{
    // takeAt removes the item from the layout but deletes neither it nor its widget, so both are
    // deleted here. Deleting the row's container also deletes the icon, the text and the button
    // inside it.
    while (QLayoutItem* item = sharedFolderRows_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    const QStringList& folders = editing_.session.rdp.sharedFolders;
    // With no folder chosen, a note stands in for the rows; it tells what is shared in that case,
    // so an empty list is not taken to mean that nothing is.
    if (folders.isEmpty()) {
        QLabel* empty = EditorLook::note(tr("Aucun dossier choisi : le dossier « Téléchargements » est partagé."),
                                         sharedFolders_);
        empty->setObjectName(QStringLiteral("noSharedFolder"));
        sharedFolderRows_->addWidget(empty);
        return;
    }
    for (const QString& path : folders) {
        auto* icon = new QLabel(sharedFolders_);
        icon->setPixmap(SymbolIcons::tinted(QStringLiteral("folder"), palette().color(QPalette::PlaceholderText), 14)
                            .pixmap(14, 14));
        auto* text = new QLabel(sharedFolders_);
        text->setObjectName(QStringLiteral("sharedFolder"));
        text->setTextFormat(Qt::PlainText);
        // Shortened in the middle to 520 pixels, so both the start of the path and the folder's
        // own name stay readable. The tooltip carries the full path, and the remove button works
        // with the full path too, not with this text.
        text->setText(fontMetrics().elidedText(path, Qt::ElideMiddle, 520));
        text->setToolTip(PlainText::toolTip(path));
        auto* remove = new QToolButton(sharedFolders_);
        remove->setObjectName(QStringLiteral("removeSharedFolder"));
        remove->setAutoRaise(true);
        remove->setIcon(SymbolIcons::icon(QStringLiteral("minus.circle")));
        // If no icon is available under that name, a minus sign stands in, so the button is not
        // left blank.
        if (remove->icon().isNull())
            remove->setText(QStringLiteral("−"));
        remove->setToolTip(tr("Ne plus partager ce dossier"));
        remove->setAccessibleName(tr("Ne plus partager ce dossier"));
        // The path is captured by value and identifies the folder to remove; a row number would no
        // longer fit once another row is gone.
        connect(remove, &QToolButton::clicked, this, [this, path] {
            editing_.removeSharedFolder(path);
            // The row's own button is deleted by the refresh: leave the click first.
            QMetaObject::invokeMethod(this, &SessionEditorDialog::edited, Qt::QueuedConnection);
        });
        auto* line = row({icon, text}, sharedFolders_);
        line->layout()->addItem(new QSpacerItem(0, 0, QSizePolicy::Expanding));
        line->layout()->addWidget(remove);
        sharedFolderRows_->addWidget(line);
    }
}

// Runs up to three checks before closing: the session must be valid, must not have changed in the
// store unless the user agreed to replace it, and must be written successfully. Each failure
// returns with the editor still open and the edits kept. With a team callback, the two store steps
// are skipped.
void SessionEditorDialog::save()
{
    // The main button is disabled while there is a problem, but this method is also called from
    // the replace question, so the check is repeated here.
    if (!editing_.isValid())
        return;
    if (services_.saveInTeam) {
        // The editor stays open while the folder is written; only a written session closes it.
        QPointer<SessionEditorDialog> self = this;
        // The answer may come after the user has closed the editor. The guarded pointer is null
        // once the dialog is deleted, and the callback then does nothing. An answer of false
        // leaves the editor open for another try.
        services_.saveInTeam(editing_.toSave(), [self](bool written) {
            if (self && written)
                self->accept();
        });
        return;
    }
    // Once given, the consent holds for the rest of this dialog. If the write after it fails, the
    // next attempt does not ask again.
    if (!overwriteConfirmed_ && editing_.changedUnderneath(*services_.store)) {
        // Saving the copy as it stands would silently erase what changed meanwhile.
        auto* box = new QMessageBox(QMessageBox::Question, tr("Session modifiée entre-temps"),
                                    tr("« ") + editing_.session.name
                                        + tr(" » a été modifiée ailleurs (par la synchronisation ou une autre fenêtre) "
                                             "pendant que vous l'éditiez."),
                                    QMessageBox::NoButton, this);
        box->setObjectName(QStringLiteral("changedUnderneath"));
        // The session's name is part of the message; plain text keeps a name such as "<b>web</b>"
        // from being shown as formatted text.
        box->setTextFormat(Qt::PlainText);
        box->setInformativeText(tr("Enregistrer remplace cette modification par la vôtre."));
        QPushButton* replace = box->addButton(tr("Remplacer"), QMessageBox::DestructiveRole);
        replace->setObjectName(QStringLiteral("replaceChange"));
        box->addButton(tr("Annuler"), QMessageBox::RejectRole)->setObjectName(QStringLiteral("keepEditing"));
        // open() returns at once, so the box has to outlive this call: it is created on the heap
        // and deletes itself on closing. save() ends here, and only the replace button starts it
        // again.
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->setWindowModality(Qt::WindowModal);
        // The flag is set before the second call, which then passes the check above and goes on to
        // the write. Any other way of closing the box leaves the flag unset and the user back in
        // the editor.
        connect(replace, &QPushButton::clicked, this, [this] {
            overwriteConfirmed_ = true;
            save();
        });
        box->open();
        return;
    }
    if (!editing_.save(*services_.store)) {
        // The change is kept in the store's memory and written by its next save; the user is told
        // now, and may try again or cancel.
        auto* box = new QMessageBox(QMessageBox::Warning, tr("Enregistrement impossible"),
                                    tr("La session n'a pas pu être enregistrée."), QMessageBox::Ok, this);
        box->setObjectName(QStringLiteral("saveFailed"));
        box->setTextFormat(Qt::PlainText);
        box->setInformativeText(services_.store->lastError());
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->setWindowModality(Qt::WindowModal);
        box->open();
        return;
    }
    // Only a new session is opened by saving; an existing one is just stored. The request goes out
    // after the write has succeeded, so a receiver that looks in the store finds the session
    // there.
    if (editing_.isNew())
        Q_EMIT openRequested(editing_.toSave(), true);
    accept();
}

} // namespace kol
