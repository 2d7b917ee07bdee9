// The program's one session with the central database's web service: the
// bound interface, the token header, the cached authentication data and the
// offsets between the server's clock and the local one.
//
// Before every call but getAuthentication the caller runs ustaw_token, which
// authenticates when the cached ipAdress is empty and attaches a fresh token
// to the component's next call. The token is the MD5, as 32 upper-case
// hexadecimal digits, of
//
//   ipAdress + salt + "YYYY-MM-DD HH" of the adjusted time + key of its quarter hour
//
// where the adjusted time is the local time moved by the server-minus-local
// offsets taken at authentication. Everything runs on the user-interface
// thread; the state is not locked.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include "card/services/BrevianDatabaseService.h"

// Built into the program; the server knows it too.
inline constexpr const char16_t* kSolTokenu = u"rAk&3w9qL_hzN7";

// A token could not be made: the server's date or keys are unusable.
class EWebserwis : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Server part minus local part, taken when the authentication data came.
struct TPrzesunieciaCzasu {
    int32_t rok = 0;
    int32_t miesiac = 0;
    int32_t dzien = 0;
    int32_t godzina = 0;
    int32_t minuta = 0;
};

// Creates the header and an empty authentication, and binds the service with
// its description at the default address through aHTTPRIO, which must
// outlive the session.
void polacz_webserwis(TqxpRemoteInterface& aHTTPRIO);
// Frees the header and the authentication and releases the service.
void rozlacz_webserwis();
// Authenticates when needed, computes the token and attaches the header to
// aHTTPRIO's next call.
void ustaw_token(TqxpRemoteInterface& aHTTPRIO);
// The whole file; raises std::system_error when it cannot be opened or read.
void plik_do_bajtow(const std::string& aNazwaPliku, TByteDynArray& aBajty);

// The bound service; null before polacz_webserwis and after rozlacz_webserwis.
IBrevianDatabaseWebService* webserwis();
// The component the service is bound through; null while unbound.
TqxpRemoteInterface* komponent_webserwisu();
// The cached authentication; a caller forces a new one by setting its
// ipAdress to an empty text. Null while unbound.
authWSO* dane_uwierzytelnienia();
// The header of the next call; null while unbound.
token* naglowek_tokenu();
TPrzesunieciaCzasu przesuniecia_czasu();

// The local clock the token reads, once per token; an empty one restores the
// system's local time.
using TZegarLokalny = std::function<std::chrono::local_seconds()>;
void ustaw_zegar(TZegarLokalny aZegar);

// A list call as the searches make it: token, call, and when the answer's
// responseCode is 3 (token refused) one more call after a new
// authentication; the second answer is the one used.
template <class Odpowiedz>
std::unique_ptr<Odpowiedz>
wywolaj_liste(TqxpRemoteInterface& aHTTPRIO,
              const std::function<std::unique_ptr<Odpowiedz>()>& aWywolanie) {
    ustaw_token(aHTTPRIO);
    std::unique_ptr<Odpowiedz> odpowiedz = aWywolanie();
    if (odpowiedz->responseCode == 3) {
        odpowiedz.reset();
        dane_uwierzytelnienia()->ipAdress.Set(u"");
        ustaw_token(aHTTPRIO);
        odpowiedz = aWywolanie();
    }
    return odpowiedz;
}
