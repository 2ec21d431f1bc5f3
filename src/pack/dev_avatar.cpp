/*
 * Serves a small avatar API for development: a generated catalog, one fixed picture for its active
 * entries, and a photo upload that stores the file and answers "pending". Register ties these to a
 * BoundedServer, whose header checks run before the upload handler. The handler then goes from
 * authorization to reading the form, to size, type and moderation checks, and only then to Store.
 * Each refusal prints a line and answers with a JSON message key. The handlers keep a pointer to
 * the DevAvatarApi, so it must outlive the server's use of them.
 */
#include "pack/dev_avatar.hpp"

#include <httplib.h>
#include <openssl/crypto.h>

#include <algorithm>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <span>

#include "avatar/shell_avatar_service.hpp"
#include "pack/bounded_http.hpp"
#include "pack/console_escape.hpp"
#include "platform/file_util.hpp"

namespace zarnovel::pack {
namespace {

// The catalog's numbering and the picture route's range check share this count; the route takes
// exactly two digits, so it cannot go past 99.
constexpr int kPerGender = 20;
// CatalogJson picks from these with a remainder of 10, so that divisor has to change along with
// the number of entries.
constexpr const char* kTags[] = {"gülen", "gözlük", "sakal", "şapka", "kıvırcık",
                                 "sarı",  "ILIK",   "mavi",  "çiçek", "spor"};

// A 1x1 PNG, the picture of every development avatar.
constexpr unsigned char kPixelPng[] = {
    0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x48,
    0x44, 0x52, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00,
    0x00, 0x1F, 0x15, 0xC4, 0x89, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x44, 0x41, 0x54, 0x78,
    0x9C, 0x63, 0x78, 0x50, 0x65, 0xF3, 0x1F, 0x00, 0x06, 0x6A, 0x02, 0x96, 0xE1, 0x43,
    0x21, 0xA1, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82};

void Json(httplib::Response& res, int status, const nlohmann::json& body) {
  res.status = status;
  res.set_content(body.dump(), "application/json");
}

// The sizes must be compared first, because CRYPTO_memcmp reads a.size() bytes from both strings.
// Its running time does not depend on where the contents differ.
bool SameSecret(const std::string& a, const std::string& b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// Letters, digits, "-" and "_" of the configured user name; a folder name that
// can never climb out of the media folder.
std::string FolderName(const std::string& user) {
  std::string out;
  // Dots and slashes are dropped, so "a/../b" becomes "ab". The cast matters: isalnum is undefined
  // for a negative char, which a UTF-8 byte can be. A name with nothing left falls back to a fixed
  // folder.
  for (const char c : user)
    if (std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_') out += c;
  return out.empty() ? "kullanici" : out;
}

}  // namespace

DevAvatarApi::DevAvatarApi(DevAvatarOptions options, Print print)
    : options_(std::move(options)), print_(std::move(print)) {}

// The order number runs on across both genders: "erkek" gets 1 to 20 and "kadin" 21 to 40. Picture
// 7 gets tags 7 and 1 (21 % 10); when n is a multiple of 5 both picks are the same tag.
std::string DevAvatarApi::CatalogJson() {
  nlohmann::json avatars = nlohmann::json::array();
  int order = 0;
  for (const std::string gender : {"erkek", "kadin"}) {
    for (int n = 1; n <= kPerGender; ++n) {
      char file[32];
      // The two-digit padding has to match the \d\d in the picture route, or the listed names
      // would not be served.
      std::snprintf(file, sizeof file, "avatar_%02d.png", n);
      const std::string id = gender + "/" + file;
      avatars.push_back({{"id", id},
                         {"path", "/img/avatar/" + id},
                         {"gender", gender},
                         {"sort_order", ++order},
                         {"active", true},
                         {"rev", "1"},
                         {"tags", {kTags[n % 10], kTags[(n * 3) % 10]}}});
    }
  }
  // Retired pictures stay listed, switched off.
  avatars.push_back({{"id", "erkek/eski_01.png"},
                     {"path", "/img/avatar/erkek/eski_01.png"},
                     {"gender", "erkek"},
                     {"active", false}});
  return nlohmann::json{
      {"version", 1}, {"published_at", "2026-12-01T00:00:00Z"}, {"avatars", avatars}}
      .dump();
}

// Returns the address path of the stored photo and throws when the write fails. The counter keeps
// apart uploads made within the same second, and the time keeps apart names from different runs.
// Any type other than "image/png" is stored as .jpg, so the caller must have checked the type
// already.
std::string DevAvatarApi::Store(const std::string& bytes, std::string_view type) {
  const std::string folder = FolderName(options_.user);
  const std::string name = std::to_string(stored_.fetch_add(1) + 1) + "-" +
                           std::to_string(std::time(nullptr)) +
                           (type == "image/png" ? ".png" : ".jpg");
  if (!platform::WriteFileAtomic(options_.media / folder / name, bytes))
    throw std::runtime_error("cannot write " + (options_.media / folder / name).string());
  return "/medya/" + folder + "/" + name;
}

void DevAvatarApi::Register(BoundedServer& server) {
  server.Get("/games/img/avatar/catalog.json", [](const httplib::Request&, httplib::Response& res) {
    res.set_header("Cache-Control", "no-cache");
    res.set_content(CatalogJson(), "application/json");
  });
  server.Get(R"(/games/img/avatar/(erkek|kadin)/avatar_(\d\d)\.png)",
             [](const httplib::Request& req, httplib::Response& res) {
               const int n = std::stoi(req.matches[2].str());
               // The pattern also lets through 00 and 21 to 99, which the catalog does not list.
               if (n < 1 || n > kPerGender) {
                 res.status = 404;
                 return;
               }
               // Built from a begin and end pair because the PNG holds zero bytes; as a C string
               // it would stop at the first one.
               res.set_content(std::string(std::begin(kPixelPng), std::end(kPixelPng)),
                               "image/png");
             });
  std::error_code ec;
  // With an error code passed in, a failure here does not throw out of Register.
  std::filesystem::create_directories(options_.media, ec);
  // A photo just over the limit still reaches the handler, which refuses it in
  // the API's words; a form much larger is refused from its headers, in the same words.
  constexpr std::size_t kFormBound = MaxBytes + 64 * 1024;
  const std::string tooLarge = nlohmann::json{{"hata", 1}, {"msg", "avatar.cok.buyuk"}}.dump();
  for (const std::string prefix : {"", "/api"}) {
    const std::string path = prefix + "/oyun/profil/avatar/upload";
    // The server compares this path for equality, so each prefix needs its own entry; without one,
    // an upload with a body is answered 404 before the handler runs.
    server.AllowBody("POST", path, kFormBound, tooLarge);
    server.Post(path, [this](const httplib::Request& req, httplib::Response& res,
                             const httplib::ContentReader& reader) {
      // Who sends it is known before a byte of the body is read.
      const std::string auth = req.get_header_value("Authorization");
      // With no token configured, every upload is refused. The connection is closed after the
      // answer because the body is still unread.
      if (!options_.token || !SameSecret(auth, "Bearer " + *options_.token)) {
        BoundedServer::CloseAfterAnswer();
        print_("[api] avatar: unknown user (no authorization, or the wrong one)");
        Json(res, 401, {{"hata", 1}, {"msg", "user.notfound"}});
        return;
      }
      httplib::MultipartFormDataItems form;
      const BodyRead read = ReadForm(req, reader, kFormBound, form);
      if (read == BodyRead::TooLarge) {
        print_("[api] avatar: the form is above the limit");
        Json(res, 413, {{"hata", 1}, {"msg", "avatar.cok.buyuk"}});
        return;
      }
      // Covers a compressed form (415), a late one (408) and a broken one (400). A request that is
      // not multipart counts as read with an empty form, so it ends at the missing "file" part
      // below.
      if (read != BodyRead::Read) {
        print_("[api] avatar: the form could not be read");
        Json(res, RefusalStatus(read), {{"hata", 1}, {"msg", "avatar.gecersiz"}});
        return;
      }
      const auto part =
          std::find_if(form.begin(), form.end(), [](const auto& p) { return p.name == "file"; });
      if (part == form.end()) {
        print_("[api] avatar: the form has no \"file\" part");
        Json(res, 400, {{"hata", 1}, {"msg", "avatar.gecersiz"}});
        return;
      }
      const httplib::MultipartFormData& file = *part;
      // The form's bound leaves 64 KiB of room beyond the photo limit, so a file slightly too big
      // gets this far and has to be measured by itself.
      if (file.content.size() > MaxBytes) {
        print_("[api] avatar: " + std::to_string(file.content.size()) + " bytes, above the limit");
        Json(res, 413, {{"hata", 1}, {"msg", "avatar.cok.buyuk"}});
        return;
      }
      // The type comes from the file's bytes; the content type the client declared is only
      // printed.
      const auto type = avatar::ShellAvatarService::ImageType(std::span(
          reinterpret_cast<const std::uint8_t*>(file.content.data()), file.content.size()));
      if (type.empty()) {
        print_("[api] avatar: not a PNG or JPEG (" + EscapeForConsole(file.filename) + ")");
        Json(res, 400, {{"hata", 1}, {"msg", "avatar.gecersiz"}});
        return;
      }
      // Checked last, so a bad form or picture gets its own answer even while moderation is off.
      if (!options_.moderation) {
        print_("[api] avatar: moderation is switched off, refused");
        Json(res, 503, {{"hata", 1}, {"msg", "avatar.moderasyon.yok"}});
        return;
      }
      const std::string url = Store(file.content, type);
      // The file name and content type come from the client, so they are escaped to keep this
      // message on one console line.
      print_("[api] avatar uploaded: user=" + options_.user + " file=" +
             EscapeForConsole(file.filename) + " type=" + EscapeForConsole(file.content_type) +
             " " + std::to_string(file.content.size()) + " bytes → " + url);
      Json(res, 200,
           {{"status", "pending"},
            {"msg", {{"msg", "Fotoğrafın incelemeye alındı."}, {"url", url}}}});
    });
  }
}

}  // namespace zarnovel::pack
