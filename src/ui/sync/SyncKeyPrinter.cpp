/*
 * Turns the secret into a sheet on paper or into text on the clipboard. For paper, page() builds
 * an ordinary widget, record() lays it out and keeps its drawing commands, and playBack() replays
 * them scaled on the device; render() does this at once, while printRequest() wraps the replay for
 * the print module. The order matters: the device needs the resolution of the recording before a
 * painter opens on it. For the clipboard, the grouped text is handed over with a delay for
 * clearing it.
 */
#include "ui/sync/SyncKeyPrinter.h"

#include "platform/Clipboard.h"
#include "platform/SecretText.h"
#include "print/PrintModule.h"
#include "sync/SyncKeyQR.h"
#include "ui/sync/SyncKeyCard.h"
#include "ui/sync/SyncSheetParts.h"

#include <QCoreApplication>
#include <QFontDatabase>
#include <QLabel>
#include <QPagedPaintDevice>
#include <QPainter>
#include <QPdfWriter>
#include <QPicture>
#include <QPushButton>
#include <QVBoxLayout>
#include <memory>

namespace kol::SyncKeyPrinter {

namespace {

// These are free functions without a QObject class, so the translation context is named by hand.
QString tr(const char* text) { return QCoreApplication::translate("SyncKeyPrinter", text); }

// The size of the sheet in layout units. playBack() divides the device's size by the same two
// values, so page and scale stay in step.
constexpr int pageWidth = 595;
constexpr int pageHeight = 842;

// Paper is white: the sheet never takes the desktop's dark colours.
QPalette paper()
{
    // Background and text roles are set together: changing only one side could leave light text on
    // white under a dark desktop theme. The child widgets inherit this palette from the sheet.
    QPalette palette;
    for (QPalette::ColorRole role : {QPalette::Window, QPalette::Base, QPalette::Button, QPalette::AlternateBase})
        palette.setColor(role, Qt::white);
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        palette.setColor(role, Qt::black);
    palette.setColor(QPalette::PlaceholderText, QColor(0x6E, 0x6E, 0x73));
    return palette;
}

// Scales the font the label already has, with 10 points in place of a size given in pixels: a
// factor of 1.6 then gives 16 points. The label is returned so that the call can be nested in
// addWidget().
QLabel* sized(QLabel* label, double factor, bool bold = false)
{
    QFont font = label->font();
    font.setPointSizeF((font.pointSizeF() > 0 ? font.pointSizeF() : 10) * factor);
    font.setBold(bold);
    label->setFont(font);
    return label;
}

} // namespace

// The sheet has no parent, so the caller owns it through the returned pointer; every widget inside
// is a child of the sheet and goes with it.
std::unique_ptr<QWidget> page(const QByteArray& secret)
{
    auto sheet = std::make_unique<QWidget>();
    sheet->setObjectName(QStringLiteral("syncKeySheet"));
    sheet->setPalette(paper());
    // A plain QWidget does not paint its palette's background by itself; this makes it fill with
    // the white set above.
    sheet->setAutoFillBackground(true);
    sheet->setFixedSize(pageWidth, pageHeight);
    auto* column = new QVBoxLayout(sheet.get());
    column->setContentsMargins(48, 48, 48, 48);
    column->setSpacing(18);
    column->addWidget(sized(SyncSheetParts::text(tr("Kolvenmark - clé de synchronisation"), sheet.get(),
                                                 QStringLiteral("printTitle")),
                            1.6, true));
    column->addWidget(SyncSheetParts::text(
        tr("Gardez cette feuille en lieu sûr. Si vous perdez tous vos appareils, cette clé est le seul moyen de "
           "retrouver vos sessions, identifiants et réglages. Sans elle et sans vos appareils, personne ne peut les "
           "récupérer, pas même l'auteur de Kolvenmark."),
        sheet.get(), QStringLiteral("printWarning")));
    column->addWidget(new SyncKeyCard(secret, sheet.get()));
    QLabel* how = SyncSheetParts::text(
        tr("Pour ajouter un ordinateur : Kolvenmark › Réglages › Synchronisation › « J'ai déjà activé la synchro », "
           "puis scannez ou tapez cette clé."),
        sheet.get(), QStringLiteral("printHow"), true);
    SyncSheetParts::callout(how);
    column->addWidget(how);
    auto* grouped = new QLabel(SyncKeyQR::groupedText(secret), sheet.get());
    grouped->setObjectName(QStringLiteral("printKey"));
    // Plain text keeps QLabel from guessing a format, so the key appears character for character.
    grouped->setTextFormat(Qt::PlainText);
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPointSizeF((sheet->font().pointSizeF() > 0 ? sheet->font().pointSizeF() : 10) * 0.92);
    grouped->setFont(mono);
    column->addWidget(grouped);
    column->addStretch(1);
    return sheet;
}

namespace {

// The sheet recorded: a widget drawn straight onto a printer reaches it as one picture, while its
// recording keeps text as text and lines as lines, sharp at any printer resolution.
QPicture record(const QByteArray& secret)
{
    std::unique_ptr<QWidget> sheet = page(secret);
    // Laid out as if shown, without reaching the screen.
    sheet->setAttribute(Qt::WA_DontShowOnScreen);
    // Showing the widget makes Qt apply fonts and run the layout; the children would otherwise
    // have no final positions to record.
    sheet->show();
    QPicture recording;
    QPainter recorder(&recording);
    sheet->render(&recorder, QPoint(), QRegion(), QWidget::DrawWindowBackground | QWidget::DrawChildren);
    // The painter has to end before the picture is returned, because the recording is complete
    // only then. The sheet itself is destroyed on return; the picture does not need it.
    recorder.end();
    return recording;
}

// Played back on a device at the resolution it was recorded at, the fonts keep the size the layout
// gave them; the scale fits the page.
bool playBack(const QPicture& recording, QPagedPaintDevice& device)
{
    QPainter painter;
    if (!painter.begin(&device))
        return false;
    const QRect area(QPoint(0, 0), QSize(device.width(), device.height()));
    // The smaller ratio keeps the whole sheet on the page. A device of 2550 × 3300 gives about
    // 4.29 across and 3.92 down, so 3.92 is used: the sheet fills the height and is about 2332
    // wide, with the rest left free on the right, as drawing starts at the top left.
    const double scale = std::min(area.width() / double(pageWidth), area.height() / double(pageHeight));
    painter.scale(scale, scale);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    painter.drawPicture(0, 0, recording);
    painter.end();
    return true;
}

} // namespace

bool render(const QByteArray& secret, QPagedPaintDevice& device)
{
    const QPicture recording = record(secret);
    // This must precede playBack(), since the resolution cannot change while a painter is active.
    // Other devices keep the resolution they came with.
    if (auto* writer = dynamic_cast<QPdfWriter*>(&device))
        writer->setResolution(recording.logicalDpiX());
    return playBack(recording, device);
}

PrintRequest printRequest(const QByteArray& secret)
{
    // The sheet is recorded right away and shared with the draw function, so the request can be
    // copied and used after this call returns, and each draw replays the same recording without a
    // new layout.
    auto recording = std::make_shared<const QPicture>(record(secret));
    PrintRequest request;
    request.dialogName = QStringLiteral("syncKeyPrintDialog");
    request.documentName = QStringLiteral("Kolvenmark - clé de synchronisation");
    request.resolution = recording->logicalDpiX();
    request.draw = [recording](QPagedPaintDevice& device) { return playBack(*recording, device); };
    return request;
}

void print(const QByteArray& secret, QWidget* parent)
{
    PrintModule::print(PrintModule::shared(), parent, printRequest(secret));
}

// Both click handlers hold their own copy of the secret, so the caller's array may go away. The
// connections end with `parent`, which also owns the buttons.
void addButtons(QBoxLayout* row, const QByteArray& secret, QWidget* parent)
{
    auto* print = new QPushButton(tr("Imprimer…"), parent);
    print->setObjectName(QStringLiteral("printKey"));
    print->setAutoDefault(false);
    // The window is looked up at the click, not now, because `parent` may be placed in its dialog
    // only later. The qualified name is needed as the local `print` hides the function.
    QObject::connect(print, &QPushButton::clicked, parent, [secret, parent] { SyncKeyPrinter::print(secret, parent->window()); });
    row->addWidget(print);
    auto* copy = new QPushButton(tr("Copier dans mon gestionnaire de mots de passe"), parent);
    copy->setObjectName(QStringLiteral("copyKey"));
    copy->setAutoDefault(false);
    copy->setToolTip(tr("Copie la clé (effacée du presse-papiers après 2 minutes)."));
    QObject::connect(copy, &QPushButton::clicked, parent, [secret] { SyncKeyPrinter::copy(secret); });
    row->addWidget(copy);
}

void copy(const QByteArray& secret, SecretClipboard& clipboard)
{
    // The clipboard gets the same grouped text that the sheet prints, so a pasted key and a typed
    // one have the same form.
    clipboard.copy(SecretText(SyncKeyQR::groupedText(secret)), {}, clearDelayMs);
}

void copy(const QByteArray& secret) { copy(secret, SecretClipboard::shared()); }

} // namespace kol::SyncKeyPrinter
