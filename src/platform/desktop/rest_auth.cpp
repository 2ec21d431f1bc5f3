#include "platform/desktop/rest_auth.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>
#include <utility>
#include <vector>

#include "platform/digest.hpp"
#include "platform/engine.hpp"
#include "platform/file_util.hpp"
#include "platform/web.hpp"
#include "zarnovel/routine.hpp"

namespace zarnovel::platform::desktop {
namespace {

using Json = nlohmann::json;

// Follows the system clock, so a change of the machine's time also shifts the moment at which
// Refresh considers a token close to expiry.
double WallNow() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Percent-encodes every byte outside the unreserved set, so that a '&', '=' or '+' inside a token
// or key cannot split or alter a field. A space becomes "%20" rather than "+", which suits both
// the query strings and the form bodies built here.
std::string FormEncode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // The bytes are read as unsigned so that the shift gives a table index from 0 to 15. Byte 0xE9
  // gives 14 and 9, hence "%E9"; as a negative signed char it would index outside the table.
  for (const unsigned char c : text) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// The service's error text starts with a code ("INVALID_ID_TOKEN : ..."); what
// follows may quote the request (a credential among it), so only the code is kept.
std::string LeadingCode(std::string_view message) {
  // Stops at the first character outside A-Z, 0-9 and '_': "TOKEN_EXPIRED : details" yields the 13
  // characters before the space, and text that begins in lower case yields an empty string.
  std::size_t n = 0;
  while (n < message.size() && ((message[n] >= 'A' && message[n] <= 'Z') ||
                                (message[n] >= '0' && message[n] <= '9') || message[n] == '_'))
    ++n;
  return std::string(message.substr(0, n));
}

struct ErrorRule {
  std::string_view code;
  AuthError error;
  std::string_view message;
};

constexpr ErrorRule kErrorRules[] = {
    {"CREDENTIAL_ALREADY_IN_USE", AuthError::CredentialAlreadyInUse,
     "This credential is already associated with a different user account."},
    {"FEDERATED_USER_ID_ALREADY_LINKED", AuthError::CredentialAlreadyInUse,
     "This credential is already associated with a different user account."},
    {"EMAIL_EXISTS", AuthError::EmailAlreadyInUse,
     "The email address is already in use by another account."},
    {"NEED_CONFIRMATION", AuthError::AccountExistsWithDifferentCredentials,
     "An account already exists with the same email address but different sign-in credentials."},
    {"INVALID_IDP_RESPONSE", AuthError::InvalidCredential,
     "The supplied auth credential is malformed or has expired."},
    {"INVALID_CREDENTIAL_OR_PROVIDER_ID", AuthError::InvalidCredential,
     "The supplied auth credential is malformed or has expired."},
    {"USER_DISABLED", AuthError::UserDisabled,
     "The user account has been disabled by an administrator."},
    {"OPERATION_NOT_ALLOWED", AuthError::OperationNotAllowed,
     "This operation is not allowed for this project."},
    {"ADMIN_ONLY_OPERATION", AuthError::OperationNotAllowed,
     "This operation is not allowed for this project."},
    {"PROJECT_DISABLED", AuthError::OperationNotAllowed,
     "This operation is not allowed for this project."},
    {"TOO_MANY_ATTEMPTS_TRY_LATER", AuthError::TooManyRequests,
     "Too many requests from this device; try again later."},
    {"USER_NOT_FOUND", AuthError::UserNotFound, "There is no user record for this identifier."},
    {"PROVIDER_ALREADY_LINKED", AuthError::ProviderAlreadyLinked,
     "The user is already linked to this provider."},
    {"INVALID_ID_TOKEN", AuthError::InvalidUserToken,
     "The user's credential is no longer valid. The user must sign in again."},
    {"INVALID_REFRESH_TOKEN", AuthError::InvalidUserToken,
     "The user's credential is no longer valid. The user must sign in again."},
    {"TOKEN_EXPIRED", AuthError::UserTokenExpired,
     "The user's credential has expired. The user must sign in again."},
    {"CREDENTIAL_TOO_OLD_LOGIN_AGAIN", AuthError::UserTokenExpired,
     "The user's credential has expired. The user must sign in again."},
    // The token service's OAuth-style refusal of a refresh token it no longer honours.
    {"INVALID_GRANT", AuthError::InvalidUserToken,
     "The user's credential is no longer valid. The user must sign in again."},
    {"API_KEY_INVALID", AuthError::InvalidApiKey, "The API key is not valid."},
    {"INVALID_API_KEY", AuthError::InvalidApiKey, "The API key is not valid."},
};

// Builds the exception and leaves throwing to the caller. A status of 0 stands for a refusal found
// inside a successful answer and is left out of the text. An unlisted code such as "SOME_CODE :
// details" with status 400 gives "The identity service refused the request with status 400
// (SOME_CODE)."
AuthException ServiceError(std::string_view serviceMessage, int status) {
  const std::string code = LeadingCode(serviceMessage);
  for (const auto& rule : kErrorRules)
    if (code == rule.code)
      return AuthException(rule.error, std::string(rule.message) + " (" + code + ")");
  std::string message = "The identity service refused the request";
  if (status > 0) message += " with status " + std::to_string(status);
  if (!code.empty()) message += " (" + code + ")";
  return AuthException(AuthError::Failure, message + ".");
}

// The error a failed answer carries: {"error": {"message": "CODE : details"}}.
AuthException ProtocolFailure(const std::string& body, long status) {
  const Json answer = Json::parse(body, nullptr, false);
  std::string message;
  if (answer.is_object() && answer.contains("error")) {
    const auto& error = answer["error"];
    if (error.is_object() && error.contains("message") && error["message"].is_string())
      message = error["message"].get<std::string>();
    else if (error.is_string()) {  // the token service answers {"error": "invalid_grant"}
      message = error.get<std::string>();
      std::transform(message.begin(), message.end(), message.begin(),
                     [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    }
  }
  return ServiceError(message, static_cast<int>(status));
}

// A missing member, a null and a value of another type all read as an empty string, so callers
// have a single case to test.
std::string Text(const Json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// An empty string counts as missing. The message names the key only, not what the answer held.
std::string RequireText(const Json& object, const char* key) {
  std::string value = Text(object, key);
  if (value.empty())
    throw AuthException(AuthError::Failure,
                        std::string("The identity service's answer has no ") + key + ".");
  return value;
}

// A yes/no member; absent is false. Any other type is a broken answer, reported
// like the service's other refusals rather than as the JSON reader's text.
bool Flag(const Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return false;
  if (!it->is_boolean())
    throw AuthException(AuthError::Failure,
                        std::string("The identity service's answer has a malformed ") + key + ".");
  return it->get<bool>();
}

// Reads a lifetime given as a number or as a decimal string such as "3600". A missing member,
// another type or text that stod rejects counts as one hour, so a session still gets an expiry.
double Seconds(const Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end()) return 3600;
  if (it->is_number()) return it->get<double>();
  if (it->is_string()) {
    try {
      return std::stod(it->get<std::string>());
    } catch (const std::exception&) {
    }
  }
  return 3600;
}

// Replaced and saved as a whole. A session restored from the file has at least a user id and a
// refresh token; its ID token may be empty, which makes the next Refresh fetch one.
struct Session {
  AuthUser user;
  std::string idToken;
  std::string refreshToken;
  double expiresAt = 0;  // seconds since the epoch: the file outlives the process
};

// The saved user names the project it belongs to (the service's address and API
// key) by a digest, so a data folder started against another project does not
// hand out this one's tokens, and the key itself is not written out.
std::string ProjectTag(const RestAuthOptions& options) {
  return Sha256Hex(options.accountsUrl + "\n" + options.tokensUrl + "\n" + options.apiKey);
}

Json SessionJson(const Session& s, const std::string& project) {
  return Json{{"version", 2},
              {"project", project},
              {"userId", s.user.userId},
              {"isAnonymous", s.user.isAnonymous},
              {"photoUrl", s.user.photoUrl},
              {"providerIds", s.user.providerIds},
              {"idToken", s.idToken},
              {"refreshToken", s.refreshToken},
              {"expiresAt", s.expiresAt}};
}

struct SavedUser {
  enum class State { Read, Unreadable, OtherProject } state = State::Unreadable;
  Session session;
};

// Version 1 files were written before the project was kept; they are taken as
// this project's, and the account lookup at start checks them with the service.
SavedUser SessionFromJson(const std::string& text, const std::string& project) {
  using State = SavedUser::State;
  const Json j = Json::parse(text, nullptr, false);
  if (!j.is_object()) return {};
  SavedUser saved;
  try {
    const int version = j.at("version").get<int>();
    if (version != 1 && version != 2) return {};
    if (version == 2 && j.at("project").get<std::string>() != project)
      return {State::OtherProject, {}};
    Session& s = saved.session;
    s.user.userId = j.at("userId").get<std::string>();
    s.user.isAnonymous = j.at("isAnonymous").get<bool>();
    s.user.photoUrl = j.value("photoUrl", std::string());
    s.user.providerIds = j.value("providerIds", std::vector<std::string>());
    s.idToken = j.value("idToken", std::string());
    s.refreshToken = j.at("refreshToken").get<std::string>();
    s.expiresAt = j.value("expiresAt", 0.0);
  } catch (const Json::exception&) {
    return {};
  }
  if (saved.session.user.userId.empty() || saved.session.refreshToken.empty()) return {};
  saved.state = State::Read;
  return saved;
}

// Keeps the user file in step with the session on a thread of its own: a write
// syncs the disk twice, which can take longer than a frame. Only the latest state
// matters, so a newer one replaces one not yet written; the destructor writes
// what is pending before it returns.
class UserFileWriter {
 public:
  UserFileWriter(std::filesystem::path file, Console& console)
      : file_(std::move(file)), console_(console), thread_([this] { Run(); }) {}
  ~UserFileWriter() {
    {
      // Setting the flag under the mutex keeps it from falling between the thread's test of the
      // condition and its going to sleep, where the notification would be lost and join() would
      // wait forever.
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    wake_.notify_one();
    thread_.join();
  }
  UserFileWriter(const UserFileWriter&) = delete;
  UserFileWriter& operator=(const UserFileWriter&) = delete;

  // The file's next content; nothing removes the file.
  void Submit(std::optional<std::string> content) {
    {
      std::lock_guard lock(mutex_);
      pending_ = std::move(content);
      dirty_ = true;
    }
    wake_.notify_one();
  }

 private:
  void Run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [this] { return dirty_ || stop_; });
      // Tests dirty_ rather than stop_, so content submitted before the destructor ran is still
      // written; the loop then comes round once more, finds nothing pending and ends.
      if (!dirty_) return;
      // The content is taken and dirty_ cleared before the lock is released, so a Submit during
      // the slow write sets the flag again and causes another pass instead of being lost.
      auto content = std::move(pending_);
      dirty_ = false;
      lock.unlock();
      Write(content);
      lock.lock();
    }
  }

  // Runs without the lock, and may do so because it touches only file_ and console_, which stay as
  // the constructor set them. An unset content means that nobody is signed in and the file has to
  // go.
  void Write(const std::optional<std::string>& content) {
    bool ok = true;
    if (content) {
      ok = WriteFileAtomic(file_, *content, 0600);
    } else {
      std::error_code ec;
      // Removing a file that does not exist sets no error code, so a sign-out before anything was
      // saved is not reported as a failure.
      std::filesystem::remove(file_, ec);
      ok = !ec && SyncFolder(file_.parent_path());
    }
    if (!ok)
      console_.Warning("[Auth] the signed-in user could not be saved in " +
                       file_.filename().string());
  }

  std::filesystem::path file_;
  Console& console_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::optional<std::string> pending_;
  // Kept apart from pending_ because an unset pending_ is itself a request, to remove the file,
  // and could not also mean that there is nothing to do.
  bool dirty_ = false;
  bool stop_ = false;
  std::thread thread_;  // last: it starts once everything above is set
};

class RestAuthBackend final : public AuthBackend {
 public:
  RestAuthBackend(Engine& engine, RestAuthOptions options)
      : engine_(engine), options_(std::move(options)) {
    if (options_.userFile.empty()) return;
    const bool drop = !LoadSavedUser();
    writer_ = std::make_unique<UserFileWriter>(options_.userFile, engine_.console);
    if (drop) Persist();
  }

  // Reads the saved user; false when a file is there that must go (unreadable, or
  // another project's). Also clears what a kill in the middle of a save left.
  bool LoadSavedUser() {
    const auto& file = options_.userFile;
    std::error_code ec;
    auto temp = file;
    temp += ".tmp";
    std::filesystem::remove(temp, ec);
    auto text = ReadFile(file);
    if (!text) return true;
    // An older build or a copy may have left it readable by others; it holds tokens.
    struct stat st {};
    if (::stat(file.c_str(), &st) == 0 && (st.st_mode & 077) != 0 &&
        ::chmod(file.c_str(), 0600) != 0)
      engine_.console.Warning("[Auth] " + file.filename().string() +
                              " could not be made owner-only");
    auto saved = SessionFromJson(*text, ProjectTag(options_));
    switch (saved.state) {
      case SavedUser::State::Read:
        session_ = std::move(saved.session);
        checkAtStart_ = true;
        return true;
      case SavedUser::State::OtherProject:
        startNotes_.push_back("[Auth] the saved user in " + file.filename().string() +
                              " belongs to another project; a new session starts");
        return false;
      case SavedUser::State::Unreadable:
        break;
    }
    startNotes_.push_back("[Auth] the saved user in " + file.filename().string() +
                          " cannot be read; a new session starts");
    return false;
  }

  // The routine takes the completion source by value because this function returns before the
  // routine is done; that copy completes the task handed out here. The other asynchronous
  // operations work the same way.
  Task<AuthDependencyStatus> CheckAndFixDependenciesAsync() override {
    TaskCompletionSource<AuthDependencyStatus> tcs;
    runner_.Start(CheckRoutine(tcs));
    return tcs.GetTask();
  }

  std::optional<AuthUser> CurrentUser() const override {
    if (!session_) return std::nullopt;
    return session_->user;
  }

  Task<std::string> GetIdTokenAsync(bool forceRefresh) override {
    TaskCompletionSource<std::string> tcs;
    runner_.Start(TokenRoutine(tcs, forceRefresh));
    return tcs.GetTask();
  }

  Task<AuthUser> SignInAnonymouslyAsync() override {
    TaskCompletionSource<AuthUser> tcs;
    runner_.Start(SignUpRoutine(tcs));
    return tcs.GetTask();
  }

  Task<AuthUser> SignInWithCredentialAsync(AuthCredential credential) override {
    TaskCompletionSource<AuthUser> tcs;
    runner_.Start(IdpRoutine(tcs, std::move(credential), std::nullopt));
    return tcs.GetTask();
  }

  Task<AuthUser> LinkWithCredentialAsync(std::string userId, AuthCredential credential) override {
    TaskCompletionSource<AuthUser> tcs;
    runner_.Start(IdpRoutine(tcs, std::move(credential), std::move(userId)));
    return tcs.GetTask();
  }

  // Purely local: no request is sent. Persist finds no session and asks the writer to remove the
  // file.
  void SignOut() override {
    if (!session_) return;
    session_.reset();
    Persist();
  }

 private:
  std::string AccountsUrl(std::string_view method) const {
    return options_.accountsUrl + "/accounts:" + std::string(method) +
           "?key=" + FormEncode(options_.apiKey);
  }

  // One POST; `out` gets the JSON object of a successful answer. Every failure
  // leaves as AuthException.
  Routine Exchange(std::string url, std::string body, std::string contentType, Json& out) {
    // The strings are parameters by value, so they live in this coroutine's own frame. `out`
    // refers to a local of the awaiting routine, which stays suspended, and therefore alive, until
    // this one ends.
    auto request = engine_.web().Post(std::move(url));
    request->SetUploadRaw(std::move(body), std::move(contentType));
    request->SetTimeout(options_.requestTimeoutSeconds);
    request->Send();
    co_await *request;
    switch (request->result()) {
      case WebResult::Success:
        break;
      // Here the server did answer, and its body explains the refusal. The default branch takes
      // every other result, for which only the web client's own error text is used.
      case WebResult::ProtocolError:
        throw ProtocolFailure(request->text(), request->responseCode());
      default:
        throw AuthException(AuthError::NetworkRequestFailed,
                            "A network error (such as timeout, interrupted connection or "
                            "unreachable host) has occurred: " +
                                request->error());
    }
    out = Json::parse(request->text(), nullptr, false);
    // Arrays and bare values are refused as well, since the callers go on to use find() and
    // value() on `out` as an object.
    if (!out.is_object())
      throw AuthException(AuthError::Failure, "The identity service's answer is not JSON.");
  }

  // `method` is a view, so its text must still exist when the routine runs; the callers pass
  // string literals.
  Routine PostJson(std::string_view method, Json body, Json& out) {
    co_await Exchange(AccountsUrl(method), body.dump(), "application/json", out);
  }

  // The user's provider entries and photo, as the service keeps them now.
  Routine Lookup(std::string idToken, AuthUser& user) {
    // Bodies are built before the co_await: GCC 12 cannot keep an initializer
    // list alive across a suspension.
    Json body = Json::object();
    body["idToken"] = std::move(idToken);
    Json answer;
    co_await PostJson("lookup", std::move(body), answer);
    auto users = answer.find("users");
    // front() needs a non-empty array, and the reads below need an object in it, so the order of
    // these tests matters. An absent or empty list is reported as a user that does not exist.
    if (users == answer.end() || !users->is_array() || users->empty() ||
        !users->front().is_object())
      throw AuthException(AuthError::UserNotFound, "There is no user record for this identifier.");
    const Json& u = users->front();
    user.userId = RequireText(u, "localId");
    user.photoUrl = Text(u, "photoUrl");
    user.providerIds.clear();
    if (auto infos = u.find("providerUserInfo"); infos != u.end() && infos->is_array())
      for (const auto& info : *infos)
        if (info.is_object()) user.providerIds.push_back(Text(info, "providerId"));
    // No flag in the answer is read for this; it is inferred from the absence of every other way
    // to sign in. It relies on providerIds having been filled just above: an account linked to
    // Google has an entry there and is therefore not anonymous.
    user.isAnonymous = user.providerIds.empty() && Text(u, "email").empty() &&
                       Text(u, "phoneNumber").empty() && !u.contains("passwordHash");
  }

  Routine CheckRoutine(TaskCompletionSource<AuthDependencyStatus> tcs) {
    for (const auto& note : std::exchange(startNotes_, {})) engine_.console.Warning(note);
    if (options_.readinessUrl) {
      const double deadline = ::zarnovel::detail::RealTimeNow() + options_.readinessTimeoutSeconds;
      for (;;) {
        auto probe = engine_.web().Get(*options_.readinessUrl);
        probe->SetTimeout(2);
        probe->Send();
        co_await *probe;
        if (probe->result() == WebResult::Success) break;
        if (::zarnovel::detail::RealTimeNow() >= deadline) {
          tcs.TrySetResult(AuthDependencyStatus::UnavailableOther);
          co_return;
        }
        co_await WaitRealtime(0.25);
      }
    }
    // The saved user is reported only once the service has confirmed it: a kill
    // between a link on the service and the file's save leaves the file behind.
    if (checkAtStart_) {
      checkAtStart_ = false;
      TaskCompletionSource<bool> done;
      startCheck_ = done.GetTask();
      runner_.Start(StartCheckRoutine(done));
    }
    // (No task copied into the wait: GCC 12 destroys such a capture twice across
    // the suspension.)
    if (startCheck_) co_await WaitUntil([this] { return startCheck_->IsDone(); });
    tcs.TrySetResult(AuthDependencyStatus::Available);
  }

  // Brings the saved user up to date with the account lookup. A refusal (a token
  // of an account that is gone, disabled, or not this project's) ends the
  // session; without the service (offline) the saved user is kept as it is.
  Routine StartCheckRoutine(TaskCompletionSource<bool> done) {
    const std::string userId = session_ ? session_->user.userId : std::string();
    try {
      co_await Refresh(false);
      if (session_ && session_->user.userId == userId) {
        AuthUser user;
        co_await Lookup(session_->idToken, user);
        if (session_ && session_->user.userId == userId) {
          if (user.userId != userId)
            throw AuthException(AuthError::UserMismatch, "The saved user is another account.");
          if (user.isAnonymous != session_->user.isAnonymous ||
              user.photoUrl != session_->user.photoUrl ||
              user.providerIds != session_->user.providerIds) {
            session_->user = std::move(user);
            Persist();
          }
        }
      }
    } catch (const AuthException& e) {
      const auto code = e.ErrorCode();
      const bool refused = code == AuthError::InvalidUserToken ||
                           code == AuthError::UserTokenExpired || code == AuthError::UserNotFound ||
                           code == AuthError::UserDisabled || code == AuthError::UserMismatch;
      if (refused && session_ && session_->user.userId == userId) {
        session_.reset();
        Persist();
      }
      engine_.console.Warning(std::string("[Auth] the saved user could not be checked with the "
                                          "service; ") +
                              (refused ? "it is signed out: " : "it is kept as saved: ") +
                              e.what());
    }
    done.TrySetResult(true);
  }

  // Makes sure the session's ID token is fresh (refreshing it when asked or near
  // its expiry); the session it refreshed stays the current one only if no other
  // operation replaced it meanwhile.
  Routine Refresh(bool force) {
    if (!session_) throw AuthException(AuthError::NoSignedInUser, "There is no signed-in user.");
    // With a margin of 300 seconds, a token that has 301 seconds left is kept and one with 200
    // left is renewed; a one-hour token is thus renewed from its 55th minute on.
    if (!force && !session_->idToken.empty() &&
        session_->expiresAt - WallNow() > options_.refreshMarginSeconds)
      co_return;
    // Copied because session_ may be reset or replaced during the request. Comparing it afterwards
    // shows whether the answer still concerns the signed-in user.
    const std::string userId = session_->user.userId;
    Json answer;
    try {
      co_await Exchange(
          options_.tokensUrl + "/token?key=" + FormEncode(options_.apiKey),
          "grant_type=refresh_token&refresh_token=" + FormEncode(session_->refreshToken),
          "application/x-www-form-urlencoded", answer);
    } catch (const AuthException& e) {
      // A refresh token the service no longer honours ends the session, as on a phone.
      const auto code = e.ErrorCode();
      // Other errors, such as a network failure or too many requests, leave the session in place
      // so that a later call can try again. The comparison of user ids keeps a late refusal from
      // signing out somebody else.
      if ((code == AuthError::InvalidUserToken || code == AuthError::UserTokenExpired ||
           code == AuthError::UserNotFound || code == AuthError::UserDisabled) &&
          session_ && session_->user.userId == userId) {
        session_.reset();
        Persist();
      }
      throw;
    }
    // Both tokens are read before session_ is touched, so an answer lacking either one throws and
    // leaves the old pair intact. This service names its members in snake case, unlike the
    // accounts service.
    std::string idToken = RequireText(answer, "id_token");
    std::string refreshToken = RequireText(answer, "refresh_token");
    if (session_ && session_->user.userId == userId) {
      session_->idToken = std::move(idToken);
      session_->refreshToken = std::move(refreshToken);
      session_->expiresAt = WallNow() + Seconds(answer, "expires_in");
      Persist();
    }
  }

  Routine TokenRoutine(TaskCompletionSource<std::string> tcs, bool forceRefresh) {
    try {
      co_await Refresh(forceRefresh);
      // Refresh returns normally when the user signed out during its request, so the session has
      // to be tested again before it is dereferenced.
      if (!session_) throw AuthException(AuthError::NoSignedInUser, "There is no signed-in user.");
      tcs.TrySetResult(session_->idToken);
    } catch (...) {
      tcs.TrySetException(std::current_exception());
    }
  }

  Routine SignUpRoutine(TaskCompletionSource<AuthUser> tcs) {
    try {
      // A sign-up without an e-mail address or password creates an anonymous account, which is why
      // isAnonymous is set below without a Lookup.
      Json body = Json::object();
      body["returnSecureToken"] = true;
      Json answer;
      co_await PostJson("signUp", std::move(body), answer);
      // Filled completely before it replaces session_, so an incomplete answer throws and the
      // previous state stays as it was.
      Session s;
      s.user.userId = RequireText(answer, "localId");
      s.user.isAnonymous = true;
      s.idToken = RequireText(answer, "idToken");
      s.refreshToken = RequireText(answer, "refreshToken");
      s.expiresAt = WallNow() + Seconds(answer, "expiresIn");
      session_ = std::move(s);
      Persist();
      tcs.TrySetResult(session_->user);
    } catch (...) {
      tcs.TrySetException(std::current_exception());
    }
  }

  // The result is a form-encoded string that travels as one member of the JSON body, so the token
  // is form-encoded here and the whole is JSON-escaped later by dump(). Any kind other than Google
  // is sent as Play Games.
  std::string PostBody(const AuthCredential& credential) const {
    if (credential.kind == AuthCredential::Kind::Google)
      return "id_token=" + FormEncode(credential.token) +
             "&providerId=" + std::string(kGoogleProviderId);
    const char* field = options_.emulator ? "id_token=" : "code=";
    return field + FormEncode(credential.token) +
           "&providerId=" + std::string(kPlayGamesProviderId);
  }

  // Sign-in with a credential, or (with `linkTo`) linking it to that user.
  Routine IdpRoutine(TaskCompletionSource<AuthUser> tcs, AuthCredential credential,
                     std::optional<std::string> linkTo) {
    try {
      Json body = Json::object();
      body["postBody"] = PostBody(credential);
      body["requestUri"] = "http://localhost";
      body["returnIdpCredential"] = true;
      body["returnSecureToken"] = true;
      if (linkTo) {
        if (!session_ || session_->user.userId != *linkTo)
          throw AuthException(AuthError::UserMismatch,
                              "The supplied credentials do not correspond to the previously "
                              "signed in user.");
        co_await Refresh(false);
        if (!session_ || session_->user.userId != *linkTo)
          throw AuthException(AuthError::UserMismatch,
                              "The supplied credentials do not correspond to the previously "
                              "signed in user.");
        body["idToken"] = session_->idToken;
      }
      Json answer;
      co_await PostJson("signInWithIdp", std::move(body), answer);
      // With returnIdpCredential the service reports a refused link or sign-in
      // inside a successful answer.
      if (const std::string refused = Text(answer, "errorMessage"); !refused.empty())
        throw ServiceError(refused, 0);
      if (Flag(answer, "needConfirmation")) throw ServiceError("NEED_CONFIRMATION", 0);
      Session s;
      s.idToken = RequireText(answer, "idToken");
      s.refreshToken = RequireText(answer, "refreshToken");
      s.expiresAt = WallNow() + Seconds(answer, "expiresIn");
      s.user.userId = RequireText(answer, "localId");
      co_await Lookup(s.idToken, s.user);
      session_ = std::move(s);
      Persist();
      tcs.TrySetResult(session_->user);
    } catch (...) {
      tcs.TrySetException(std::current_exception());
    }
  }

  void Persist() {
    if (!writer_) return;
    writer_->Submit(
        session_ ? std::optional<std::string>(SessionJson(*session_, ProjectTag(options_)).dump())
                 : std::nullopt);
  }

  Engine& engine_;
  RestAuthOptions options_;
  std::optional<Session> session_;
  std::unique_ptr<UserFileWriter> writer_;
  // What reading the saved user found, said at the first dependency check (the
  // backend is made before the console is anyone's).
  std::vector<std::string> startNotes_;
  bool checkAtStart_ = false;             // a saved user waits for the service's word
  std::optional<Task<bool>> startCheck_;  // that check, once started
  // Last: its routines go first when the backend does.
  FrameRunner runner_;
};

}  // namespace

RestAuthOptions RestAuthOptions::ForEmulator(const std::string& address, std::string apiKey) {
  // Trailing slashes are dropped because each path below begins with its own: "host:9099//"
  // becomes "host:9099". The user file stays empty, so nothing is kept across starts unless the
  // caller sets one.
  std::string base = address;
  while (!base.empty() && base.back() == '/') base.pop_back();
  RestAuthOptions o;
  o.accountsUrl = base + "/identitytoolkit.googleapis.com/v1";
  o.tokensUrl = base + "/securetoken.googleapis.com/v1";
  o.apiKey = std::move(apiKey);
  o.emulator = true;
  o.readinessUrl = base + "/";
  return o;
}

// The backend keeps a reference to the engine, which must therefore outlive it.
std::unique_ptr<AuthBackend> MakeRestAuthBackend(Engine& engine, RestAuthOptions options) {
  return std::make_unique<RestAuthBackend>(engine, std::move(options));
}

}  // namespace zarnovel::platform::desktop
