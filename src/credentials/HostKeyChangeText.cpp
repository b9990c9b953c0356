/*
 * Builds the French texts shown when a server's host key has changed, and decides whether removing
 * the old key may be offered. Each function derives its result from the HostKeyChange it is given,
 * with no state and no file access. summary() reuses the title, explanation, fingerprint and
 * advice, so the short form and the full one say the same thing.
 */
#include "credentials/HostKeyChangeText.h"

#include <QCoreApplication>
#include <QStringList>

namespace kol::HostKeyChangeText {

namespace {

QString tr(const char* text) { return QCoreApplication::translate("HostKeyChangeSheet", text); }

QString shown(const QStringList& files, const QString& home)
{
    QStringList out;
    for (const QString& file : files) {
        // The slash keeps a folder that merely starts like the home from matching: with home
        // /home/u, /home/u/.ssh/known_hosts becomes ~/.ssh/known_hosts while /home/u2/known_hosts
        // stays whole.
        if (!home.isEmpty() && (file == home || file.startsWith(home + QLatin1Char('/'))))
            out << QLatin1Char('~') + file.mid(home.size());
        else
            out << file;
    }
    return out.join(QStringLiteral(", "));
}

} // namespace

QString title(const HostKeyChange& change)
{
    return tr("L'identité de « ") + change.sessionName + tr(" » a changé");
}

QString explanation(const HostKeyChange& change)
{
    return tr("La clé présentée par ") + change.address
        + tr(" n'est pas celle qui est enregistrée sur cet ordinateur. Soit le serveur a été réinstallé, soit "
             "quelqu'un se fait passer pour lui. La connexion a été bloquée.");
}

std::optional<QString> fingerprint(const std::optional<QString>& fingerprint, const std::optional<QString>& keyType)
{
    // A key type without a fingerprint gives nothing, so callers need to test just the one result.
    if (!fingerprint)
        return std::nullopt;
    return keyType ? *fingerprint + QStringLiteral(" (") + *keyType + QLatin1Char(')') : *fingerprint;
}

QList<Note> fileNotes(const HostKeyChange& change, const QString& home)
{
    QList<Note> notes;
    // The notes are independent: a change with both editable and refused files gets both, since
    // removing the lines from one does not clean the other.
    if (!change.files.isEmpty())
        notes << Note{Note::Style::plain, tr("Fichier qui sera modifié : ") + shown(change.files, home)};
    if (change.hasWildcardLines)
        notes << Note{Note::Style::secondary,
                      tr("Les lignes à joker (par exemple « ") + QLatin1String(wildcardExample)
                          + tr(" ») ou partagées avec d'autres serveurs ne sont jamais retirées. Si la clé "
                               "enregistrée vient d'une de ces lignes, modifiez-la vous-même.")};
    if (!change.refusedFiles.isEmpty())
        notes << Note{Note::Style::warning,
                      tr("Kolvenmark ne modifie jamais un fichier known_hosts hors de ~/.ssh (ni les fichiers "
                         "système) : ")
                          + shown(change.refusedFiles, home)
                          + tr(". Retirez l'ancienne clé vous-même dans ce fichier.")};
    // Requires a known entryName: without it no line could have been looked for, and saying that
    // none was found would mislead.
    if (change.files.isEmpty() && change.refusedFiles.isEmpty() && change.entryName)
        notes << Note{Note::Style::secondary,
                      tr("Aucune ligne exacte de ce serveur n'a été trouvée dans vos fichiers known_hosts : rien à "
                         "retirer ici.")};
    return notes;
}

bool canAccept(const HostKeyChange& change) { return change.entryName && !change.files.isEmpty(); }

QString nowLabel() { return tr("Maintenant"); }

QString advice()
{
    return tr("Si vous n'avez pas réinstallé ni remplacé ce serveur, ne vous connectez pas : prévenez son "
              "administrateur et comparez l'empreinte « Maintenant » avec la sienne.");
}

QString summary(const HostKeyChange& change)
{
    // The title alone first: a row that keeps the first and last lines shows it whole.
    QStringList lines{title(change), explanation(change)};
    // A warning that carried no fingerprint drops this line instead of showing an empty label.
    if (const std::optional<QString> now = fingerprint(change.newFingerprint, change.keyType))
        lines << nowLabel() + QStringLiteral(" : ") + *now;
    QString last = advice();
    // The removal command needs a host name; without one the text stops at the advice.
    if (change.entryName)
        last += tr(" Si elle est la bonne, retirez l'ancienne clé (ssh-keygen -R ") + *change.entryName
            + tr(") puis relancez.");
    lines << last;
    return lines.join(QLatin1Char('\n'));
}

QString confirmationTitle() { return tr("Retirer l'ancienne clé de ce serveur ?"); }

QString confirmationMessage(const HostKeyChange& change)
{
    // The empty fallback just avoids reading an absent name; canAccept() requires entryName to be
    // set before the removal is offered.
    return tr("Kolvenmark retire seulement les lignes de « ") + change.entryName.value_or(QString())
        + tr(" » du fichier known_hosts indiqué (une copie est gardée dans known_hosts.old), puis relance la "
             "connexion. ssh vous montrera l'empreinte de la nouvelle clé : comparez-la avec celle du serveur "
             "avant de répondre « yes ».");
}

} // namespace kol::HostKeyChangeText
