/*
 * Answers two separate questions about a failed exchange: whether the computer has a usable
 * network interface, and which French sentence goes with an error number. Neither function keeps
 * state.
 */
#include "platform/NetworkError.h"

#include <QCoreApplication>

#include <ifaddrs.h>
#include <net/if.h>

namespace kol::NetworkError {

bool noNetworkInterface()
{
    // Every interface is listed, with or without an address; one that cannot be listed counts
    // as absent.
    ifaddrs* head = nullptr;
    // A failed listing gives the same answer as an empty one: no interface.
    if (::getifaddrs(&head) != 0)
        return true;
    bool none = true;
    // Stops at the first usable interface. The walk moves its own pointer, as freeifaddrs needs
    // the head of the list.
    for (const ifaddrs* entry = head; entry && none; entry = entry->ifa_next) {
        const unsigned flags = entry->ifa_flags;
        // All three conditions must hold in one entry: loopback, though up and running, leaves
        // none true, and so does a card that is up without IFF_RUNNING.
        none = !((flags & IFF_UP) && (flags & IFF_RUNNING) && !(flags & IFF_LOOPBACK));
    }
    ::freeifaddrs(head);
    return none;
}

QString description(int code)
{
    // The French sentence is also the translation key: translate() returns it unchanged when no
    // translator knows it.
    const char* text = nullptr;
    switch (code) {
    case URLError::cancelled:
        text = "La requête a été annulée.";
        break;
    case URLError::badURL:
        text = "L'adresse est incorrecte.";
        break;
    case URLError::timedOut:
        text = "La requête a expiré.";
        break;
    case URLError::unsupportedURL:
        text = "L'adresse n'est pas prise en charge.";
        break;
    case URLError::cannotFindHost:
        text = "Un serveur avec le nom d'hôte indiqué est introuvable.";
        break;
    case URLError::cannotConnectToHost:
        text = "Impossible de se connecter au serveur.";
        break;
    case URLError::networkConnectionLost:
        text = "La connexion réseau a été perdue.";
        break;
    case URLError::httpTooManyRedirects:
        text = "Trop de redirections ont eu lieu.";
        break;
    case URLError::notConnectedToInternet:
        text = "La connexion Internet semble être hors ligne.";
        break;
    case URLError::badServerResponse:
        text = "Le serveur a renvoyé une réponse incorrecte.";
        break;
    case URLError::secureConnectionFailed:
        text = "Une erreur TLS s'est produite : une connexion sécurisée au serveur est impossible.";
        break;
    // URLError::unknown ends here too, as does a positive number such as an HTTP status.
    default:
        text = "Une erreur réseau inconnue s'est produite.";
        break;
    }
    return QCoreApplication::translate("NetworkError", text);
}

} // namespace kol::NetworkError
