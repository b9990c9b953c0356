/*
 * Offers two ways into one text editor: the keyboard, or a picture whose QR code is decoded and
 * written into the same editor. Either way the editor's textChanged signal is passed on, so the
 * owner needs a single handler for both. The key itself is not validated here; the owner reads
 * text() and judges it. Problems with a picture go out through the setError_ callback, which is
 * called without a test and so has to be set.
 */
#include "ui/sync/SyncKeyField.h"

#include "sync/SyncKeyQR.h"

#include <QFile>
#include <QFileDialog>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QImageReader>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace kol {

namespace {

// The filter follows the image plugins installed, for instance "*.png *.jpg". A cancelled dialog
// gives an empty path, which readQRFromImage() takes as "do nothing".
QString chooseImage(QWidget* parent)
{
    QStringList patterns;
    for (const QByteArray& format : QImageReader::supportedImageFormats())
        patterns << QStringLiteral("*.") + QString::fromLatin1(format);
    return QFileDialog::getOpenFileName(parent, QObject::tr("Image du QR code de votre clé"), QString(),
                                        QObject::tr("Images (%1)").arg(patterns.join(QLatin1Char(' '))));
}

} // namespace

SyncKeyField::SyncKeyField(std::function<void(std::optional<QString>)> setError, QWidget* parent)
    : QWidget(parent), setError_(std::move(setError)), picker_(chooseImage)
{
    setObjectName(QStringLiteral("syncKeyField"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);

    editor_ = new QPlainTextEdit(this);
    editor_->setObjectName(QStringLiteral("syncKeyText"));
    editor_->setPlaceholderText(QStringLiteral("XXXX-XXXX-XXXX-…"));
    editor_->setTabChangesFocus(true);
    editor_->setAccessibleName(tr("Clé de synchronisation"));
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPointSizeF(font().pointSizeF() > 0 ? font().pointSizeF() : 10);
    editor_->setFont(mono);
    // Two lines at least, four at most: the 69 characters of a key fit on two.
    const int line = QFontMetrics(mono).lineSpacing();
    // The frame and the document margin surround the text on both sides, hence twice each. With a
    // line of 17, a frame width of 1 and a margin of 4, this is 10, and the height may run from 44
    // to 78.
    const int frame = 2 * editor_->frameWidth() + 2 * int(editor_->document()->documentMargin());
    editor_->setMinimumHeight(2 * line + frame);
    editor_->setMaximumHeight(4 * line + frame);
    connect(editor_, &QPlainTextEdit::textChanged, this, &SyncKeyField::textChanged);
    editor_->installEventFilter(this);
    column->addWidget(editor_);

    read_ = new QPushButton(tr("Lire un QR code depuis une image…"), this);
    read_->setObjectName(QStringLiteral("readQR"));
    read_->setToolTip(tr("Choisissez une capture d'écran ou une photo du QR code de votre clé."));
    read_->setAutoDefault(false);
    connect(read_, &QPushButton::clicked, this, &SyncKeyField::readQRFromImage);
    column->addWidget(read_, 0, Qt::AlignLeft);
}

// Return is consumed by returning true, so the editor never inserts the line break. Shift+Return
// falls through to the editor and still breaks the line. Both the main Return key and the keypad's
// Enter count.
bool SyncKeyField::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == editor_ && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && !(key->modifiers() & Qt::ShiftModifier)) {
            Q_EMIT submitted();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

QString SyncKeyField::text() const { return editor_->toPlainText(); }

// Replaces the whole text and makes the editor emit textChanged, so a key read from a picture
// updates the owner just as typing does.
void SyncKeyField::setText(const QString& text) { editor_->setPlainText(text); }

QString SyncKeyField::notFoundText() { return tr("Aucun QR code Kolvenmark n'a été trouvé dans cette image."); }

void SyncKeyField::readQRFromImage()
{
    // window() gives the dialog the enclosing sheet as its parent. An empty picker behaves like a
    // cancelled choice.
    const QString path = picker_ ? picker_(window()) : QString();
    if (path.isEmpty())
        return;
    readQRFromFile(path);
}

void SyncKeyField::readQRFromFile(const QString& path)
{
    QFile file(path);
    // The size is tested before readAll(), so an oversized file is never loaded into memory.
    if (!file.open(QIODevice::ReadOnly) || file.size() > SyncKeyQR::maxFileBytes)
        return;
    const QImage picture = SyncKeyQR::decodePicture(file.readAll());
    if (picture.isNull())
        return;
    // A picture may hold several codes: all the texts found are passed on, and keyPayload() picks
    // the key's or gives none.
    const std::optional<QString> payload = SyncKeyQR::keyPayload(SyncKeyQR::readTexts(picture));
    if (!payload) {
        setError_(notFoundText());
        return;
    }
    // The text is replaced first and the earlier error cleared last, so the error line ends up
    // empty even if the owner reacts to the text change.
    setText(*payload);
    setError_(std::nullopt);
}

} // namespace kol
