#include "card/services/webserwisy.h"

#include <gtest/gtest.h>

#include <random>
#include <system_error>

#include "card/services/ServiceTestSupport.h"

namespace webserwisy_test {

using namespace servicetest;

// Lower-case digits fail here too, since the letter case is part of the token's format.
bool upperHex32(const std::string& s) {
    if (s.size() != 32)
        return false;
    for (char c : s)
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F')))
            return false;
    return true;
}

using Token = Session;

// Each case authenticates at one local moment and calls at another, with the
// stand-in's clock moved by an offset; the expected token is the stand-in's
// own (OpenSSL) MD5 of the inputs at the server's time.
TEST_F(Token, MatchesTheServersClockAndQuarterHour) {
    const struct {
        const char* name;
        // Server minus local, in minutes: -60 puts the server at 08:14 when the local clock reads
        // 09:14.
        int offsetMinutes;
        local_seconds authenticated, called;
        const char* hour; // "YYYY-MM-DD HH" of the server at the call
        // Index of the key for the server's minute at the call, minute / 15: 14 gives 0, 15 gives
        // 1, 59 gives 3.
        int key;
        TPrzesunieciaCzasu offsets;
    } cases[] = {
        {"server one hour behind",
         -60,
         at(2016, 11, 7, 9, 14),
         at(2016, 11, 7, 9, 14),
         "2016-11-07 08",
         0,
         {0, 0, 0, -1, 0}},
        {"minute 14", 0, at(2016, 11, 7, 10, 14), at(2016, 11, 7, 10, 14), "2016-11-07 10", 0, {}},
        {"minute 15", 0, at(2016, 11, 7, 10, 15), at(2016, 11, 7, 10, 15), "2016-11-07 10", 1, {}},
        {"minute 59",
         0,
         at(2016, 11, 7, 10, 59, 59),
         at(2016, 11, 7, 10, 59, 59),
         "2016-11-07 10",
         3,
         {}},
        // Taken at 10:58 against the server's 10:01, called at 11:05: the
        // minute alone would be -52, outside the keys.
        {"minute offset -57",
         -57,
         at(2016, 11, 7, 10, 58),
         at(2016, 11, 7, 11, 5),
         "2016-11-07 10",
         0,
         {0, 0, 0, 0, -57}},
        // The day alone would be -1 of March.
        {"date parts leave the calendar",
         5,
         at(2016, 1, 31, 23, 58),
         at(2016, 2, 29, 23, 58),
         "2016-03-01 00",
         0,
         {0, 1, -30, -23, -55}},
        {"server a year ahead at new year",
         1,
         at(2016, 12, 31, 23, 59),
         at(2016, 12, 31, 23, 59),
         "2017-01-01 00",
         0,
         {1, -11, -30, -23, -59}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        standin_->SetClockOffset(minutes(c.offsetMinutes));
        // Without this the cached data of the previous case would stay in use, and its offsets
        // with it.
        dane_uwierzytelnienia()->ipAdress.Set(u"");
        SetNow(c.authenticated);
        ustaw_token(*rio_);
        const TPrzesunieciaCzasu o = przesuniecia_czasu();
        // The offsets are differences of single fields, not one duration. Local 31 January 23:58
        // against the server's 1 February 00:03 gives month +1, day -30, hour -23 and minute -55.
        EXPECT_EQ(std::tie(o.rok, o.miesiac, o.dzien, o.godzina, o.minuta),
                  std::tie(c.offsets.rok, c.offsets.miesiac, c.offsets.dzien, c.offsets.godzina,
                           c.offsets.minuta));
        SetNow(c.called);
        // The address is cached by now, so this token applies the offsets taken at the first
        // moment to the later local time. In the -57 case 11:05 becomes 10:08, which means hour 10
        // and key 0.
        ustaw_token(*rio_);
        const std::string value = narrow(naglowek_tokenu()->Value.Value());
        EXPECT_TRUE(upperHex32(value)) << value;
        const char* keys[] = {"kwadrans-0", "kwadrans-1", "kwadrans-2", "kwadrans-3"};
        EXPECT_EQ(value,
                  StandinMd5(std::string("127.0.0.1") + kStandinSalt + c.hour + keys[c.key]));
        // A real call shows that the server accepts the token as sent, beyond its matching the
        // expected text.
        webserwis()->getPersonDetailsById(1);
        EXPECT_TRUE(standin_->Log().back().tokenAccepted);
    }
}

TEST_F(Token, EqualsPythonsMd5OfTheSameText) {
    TStandinOptions options;
    options.ipAdress = "10.0.0.7";
    options.keys = {"pierwszy-ł", "drugi-ż", "trzeci", "czwarty"};
    Start(options);
    // Minute 41 takes the third key (41 / 15 = 2); minute 0 below takes the first.
    SetNow(at(2016, 11, 7, 9, 41));
    ustaw_token(*rio_);
    std::string tokens = narrow(naglowek_tokenu()->Value.Value()) + "\n";
    // And with a key whose Polish letter is two bytes of UTF-8.
    SetNow(at(2016, 11, 7, 9, 0));
    ustaw_token(*rio_);
    tokens += narrow(naglowek_tokenu()->Value.Value()) + "\n";

    TempDir dir;
    const std::string a = dir.File("a", "10.0.0.7rAk&3w9qL_hzN72016-11-07 09trzeci");
    const std::string b = dir.File("b", "10.0.0.7rAk&3w9qL_hzN72016-11-07 09pierwszy-ł");
    std::string out;
    ASSERT_EQ(run("python3 -c 'import hashlib,sys\nfor f in sys.argv[1:]: "
                  "print(hashlib.md5(open(f,\"rb\").read()).hexdigest().upper())' " +
                      a + " " + b,
                  &out),
              0)
        << out;
    // Python's print ends each digest with a line break, hence the one added after each token
    // above.
    EXPECT_EQ(tokens, out);
}

TEST_F(Token, ReadsTheClockOnceAndAuthenticatesOnlyWhenTheAddressIsEmpty) {
    readings_ = 0;
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(SearchByDegree()->responseCode, 2);
    EXPECT_EQ(readings_, 3);
    EXPECT_EQ(standin_->Count("getAuthentication"), 1u);
    dane_uwierzytelnienia()->ipAdress.Set(u"");
    SearchByDegree();
    EXPECT_EQ(standin_->Count("getAuthentication"), 2u);
    // Three searches in the loop and one after the address was emptied.
    EXPECT_EQ(standin_->Count("getPersonList"), 4u);
    // The authentication call itself carries no token.
    for (const auto& r : standin_->Log())
        EXPECT_EQ(r.token.empty(), r.operation == "getAuthentication") << r.operation;

    // A token computed twice before a call, or left over from a session
    // since released, travels once, and never with the authentication.
    ustaw_token(*rio_);
    rozlacz_webserwis();
    polacz_webserwis(*rio_);
    ustaw_token(*rio_);
    SearchByDegree();
    const auto log = standin_->Log();
    // The new session starts with an empty address, so it had to authenticate just before the
    // search.
    EXPECT_EQ(log[log.size() - 2].operation, "getAuthentication");
    EXPECT_EQ(log[log.size() - 2].token, "");
    const std::string body = log.back().body;
    // Equal first and last positions rule out a second token. They would also be equal with no
    // token at all, so the acceptance check below is needed as well.
    EXPECT_EQ(body.find("<Value>"), body.rfind("<Value>")) << body;
    EXPECT_TRUE(log.back().tokenAccepted);
}

TEST_F(Token, TooFewKeysAuthenticateOnceMoreThenRaise) {
    // Minute 50 needs the fourth key (50 / 15 = 3), so two keys are too few and three are still
    // one short.
    SetNow(at(2016, 11, 7, 9, 50));
    standin_->ScriptKeys({"a", "b"});
    standin_->ScriptKeys({"a", "b", "c", "d"});
    SearchByDegree();
    EXPECT_EQ(standin_->Count("getAuthentication"), 2u);
    EXPECT_TRUE(standin_->Log().back().tokenAccepted);

    standin_->ScriptKeys({"a"});
    standin_->ScriptKeys({"a", "b", "c"});
    dane_uwierzytelnienia()->ipAdress.Set(u"");
    EXPECT_THROW(ustaw_token(*rio_), EWebserwis);
    // Two authentications from the first half and two from this one: after the second short answer
    // there is no third try.
    EXPECT_EQ(standin_->Count("getAuthentication"), 4u);
}

TEST_F(Token, AnUnreadableServerDateRaises) {
    // In turn: a letter in the month, the minutes cut off, an empty text, and a minute without
    // digits.
    for (const char* date : {"2016-1x-07 09:14", "2016-11-07 09", "", "2016-11-07 09:-"}) {
        SCOPED_TRACE(date);
        standin_->ScriptRaw("getAuthentication", 200, "text/xml",
                            std::string("<S:Envelope xmlns:S='http://schemas.xmlsoap.org/soap/"
                                        "envelope/'><S:Body><r><authData><date>") +
                                date +
                                "</date><ipAdress>1</ipAdress><keys>k</keys>"
                                "</authData></r></S:Body></S:Envelope>");
        // Forces an authentication; with a cached address the scripted date would not be read.
        dane_uwierzytelnienia()->ipAdress.Set(u"");
        EXPECT_THROW(ustaw_token(*rio_), EWebserwis);
    }
}

TEST_F(Token, AListRefusedWithCode3IsRepeatedOnceAfterOneNewAuthentication) {
    const struct {
        // The response codes scripted for successive calls. After {3, 3} the second refusal is
        // returned as the result, without a third call.
        std::vector<int> codes;
        int result;
        size_t calls;
    } cases[] = {{{3, 0}, 0, 2}, {{3, 3}, 3, 2}, {{0}, 0, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.codes.size());
        SearchByDegree(); // authenticated before the case begins
        const size_t auths = standin_->Count("getAuthentication");
        const size_t lists = standin_->Count("getInstitutionList");
        for (int code : c.codes)
            standin_->ScriptList("getInstitutionList", code,
                                 code == 0 ? "<institution><institutionId>5</institutionId>"
                                             "</institution>"
                                           : "");
        institutionRequest request;
        request.place.Set(u"łódź");
        const auto answer = wywolaj_liste<institutionSearchWSO>(
            *rio_, [&] { return webserwis()->getInstitutionList(request); });
        EXPECT_EQ(answer->responseCode, c.result);
        EXPECT_EQ(standin_->Count("getInstitutionList") - lists, c.calls);
        // Each call after the first costs one authentication: two calls need one, a single call
        // none.
        EXPECT_EQ(standin_->Count("getAuthentication") - auths, c.calls - 1);
        if (c.result == 0) {
            EXPECT_EQ(answer->institution.Value().at(0)->institutionId.Value(), 5);
        }
    }
}

TEST_F(Token, AnUploadCarriesTheFileExactlyAndASecondUploadIsRefused) {
    TempDir dir;
    std::string bytes(100 * 1024, '\0');
    // A fixed seed gives the same bytes in every run.
    std::mt19937 random(45);
    for (char& b : bytes)
        b = static_cast<char>(random());
    TByteDynArray file;
    plik_do_bajtow(dir.File("karta.saj", bytes), file);
    zorvikRequest request;
    request.description.Set(u"Karta pracy – próba");
    request.inputStream.Set(file);
    ustaw_token(*rio_);
    const auto first = webserwis()->addZorvikBlob(request);
    EXPECT_TRUE(first->isAdded);
    EXPECT_EQ(standin_->ReceivedFiles(), std::vector<std::string>{StandinMd5(bytes)});
    // A token goes with one call only, so the second upload needs its own.
    ustaw_token(*rio_);
    const auto second = webserwis()->addZorvikBlob(request);
    EXPECT_FALSE(second->isAdded);
    EXPECT_EQ(second->responseCode, 4);
}

TEST(plik_do_bajtow, ReadsWholeFilesAndRaisesForAMissingOne) {
    TempDir dir;
    // An empty file, a single byte, and sizes just below, at and above 1024, where a read in
    // blocks could lose or add bytes.
    for (size_t size : {0u, 1u, 1023u, 1024u, 1025u, 2048u, 5000u}) {
        SCOPED_TRACE(size);
        std::string bytes(size, '\0');
        for (size_t i = 0; i < size; ++i)
            bytes[i] = static_cast<char>(i * 7 + 3);
        // Filled beforehand to show that the old content is replaced, not appended to; the empty
        // file must leave the array empty.
        TByteDynArray read = {9, 9};
        plik_do_bajtow(dir.File("f" + std::to_string(size), bytes), read);
        EXPECT_EQ(std::string(read.begin(), read.end()), bytes);
    }
    TByteDynArray read;
    // Caught by hand so that the message can be checked for the file's name.
    try {
        plik_do_bajtow(dir.Path("brak.saj"), read);
        ADD_FAILURE() << "read a missing file";
    } catch (const std::system_error& e) {
        EXPECT_NE(std::string(e.what()).find("brak.saj"), std::string::npos) << e.what();
    }
}

} // namespace webserwisy_test
