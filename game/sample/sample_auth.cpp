#include "sample_auth.hpp"

#include <exception>
#include <optional>
#include <string>

#include "zarnovel/engine.hpp"
#include "zarnovel/shell_info.hpp"

namespace {

void Say(const std::string& text) {
  zarnovel::engine::Log("[Zarnovel.Game] " + text);
}

const char* KindName(zarnovel::AuthSessionKind kind) {
  switch (kind) {
    case zarnovel::AuthSessionKind::Guest:
      return "misafir";
    case zarnovel::AuthSessionKind::Google:
      return "Google";
    case zarnovel::AuthSessionKind::PlayGames:
      return "Play Games";
    case zarnovel::AuthSessionKind::Social:
      return "sosyal";
  }
  return "?";
}

std::string ErrorText(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const zarnovel::AuthLinkAlreadyInUseException&) {
    // Usually the player's own account from before a sign-out: say how to get back to it.
    return "bu hesap başka bir kullanıcının (o hesapla girmek için a: bu misafir bırakılır; "
           "başka bir hesap için yine g)";
  } catch (const std::exception& e) {
    return e.what();
  }
  return "bilinmeyen hata";
}

// The user id inside an ID token (its "user_id" claim), cut short: enough to tell
// users apart on screen, and never the token itself.
std::string ShortUserId(const std::string& idToken) {
  const auto first = idToken.find('.');
  // Without a first dot, first + 1 wraps to 0 and this search finds nothing either, so the check
  // below covers both cases.
  const auto second = idToken.find('.', first + 1);
  if (first == std::string::npos || second == std::string::npos) return "?";
  std::string payload;
  int bits = 0;
  unsigned value = 0;
  for (char c : idToken.substr(first + 1, second - first - 1)) {
    int d = -1;
    if (c >= 'A' && c <= 'Z')
      d = c - 'A';
    else if (c >= 'a' && c <= 'z')
      d = c - 'a' + 26;
    else if (c >= '0' && c <= '9')
      d = c - '0' + 52;
    else if (c == '-' || c == '+')
      d = 62;
    else if (c == '_' || c == '/')
      d = 63;
    // Characters outside both Base64 alphabets, such as '=' padding, are skipped.
    if (d < 0) continue;
    // Each character adds six bits, and a byte is taken once eight are waiting. For "ey", 30 and
    // 50 make 1970 with 12 bits; shifting right by 4 gives 123, '{'. Older bits falling off the
    // top do no harm, as at most 12 are pending.
    value = (value << 6) | static_cast<unsigned>(d);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      payload += static_cast<char>((value >> bits) & 0xFF);
    }
  }
  const std::string key = "\"user_id\":\"";
  // A plain text match, not JSON parsing: a blank after the colon would already give "?".
  const auto at = payload.find(key);
  if (at == std::string::npos) return "?";
  const auto end = payload.find('"', at + key.size());
  const std::string id = payload.substr(at + key.size(), end - at - key.size());
  return id.size() > 6 ? id.substr(0, 6) + "…" : id;
}

}  // namespace

SampleAuth::SampleAuth(zarnovel::IShellServices& services) : services_(services) {
  if (!services.Has(zarnovel::ShellCapability::Auth)) {
    Say("bu kabukta oturum açma yok");
    return;
  }
  auth_ = services.EnsureAuth();
  if (!auth_) return;
  changed_ = auth_->AddUserChanged([] { Say("kullanıcı değişti"); });
  runner_.Start(Begin());
  runner_.Start(Keys());
}

SampleAuth::~SampleAuth() {
  // The routines use this object's members, so they stop before anything else is torn down.
  runner_.StopAll();
  // The shell may have let its sign-in service go before the game: only a live
  // one still holds the handler.
  if (auth_ && services_.Auth() == auth_) auth_->RemoveUserChanged(changed_);
}

zarnovel::Routine SampleAuth::ShowSession() {
  const auto token = auth_->GetIdTokenAsync(false);
  co_await zarnovel::WaitUntil([&] { return token.IsDone(); });
  if (token.IsFaulted()) {
    Say("oturum: " + std::string(KindName(auth_->SessionKind())) +
        " (jeton alınamadı: " + ErrorText(token.Error()) + ")");
  } else if (!token.Result()) {
    // A task that succeeds with an empty result means nobody is signed in.
    Say("oturum yok");
  } else {
    Say("oturum: " + std::string(KindName(auth_->SessionKind())) + ", kullanıcı " +
        ShortUserId(*token.Result()) + " (g: Google hesabına bağla, o: çıkış)");
  }
}

// A session kept from an earlier start stays: a guest sign-in would replace a
// Google or Play Games one, and the link made for it would be lost.
zarnovel::Routine SampleAuth::Begin() {
  busy_ = true;
  const auto ready = auth_->EnsureInitializedAsync();
  co_await zarnovel::WaitUntil([&] { return ready.IsDone(); });
  busy_ = false;
  if (!ready.IsFaulted() && ready.Result() &&
      auth_->SessionKind() != zarnovel::AuthSessionKind::Guest) {
    co_await ShowSession();
    co_return;
  }
  co_await SignInGuest();
}

zarnovel::Routine SampleAuth::SignInGuest() {
  busy_ = true;
  Say("misafir olarak giriliyor…");
  // A guest saved by an earlier run may be unknown to the sign-in service now
  // (a local emulator forgets its users when it stops): its rejected token
  // ends that session, and one more try makes a new guest.
  for (int attempt = 1;; ++attempt) {
    const auto signIn = auth_->SignInGuestAsync();
    co_await zarnovel::WaitUntil([&] { return signIn.IsDone(); });
    if (!signIn.IsFaulted()) break;
    // Only a first failure that left no guest session is retried. A failure with the guest still
    // in place, or a second one, is final.
    if (attempt == 1 && !auth_->IsGuest()) {
      Say("kayıtlı misafir oturumu geçersiz (" + ErrorText(signIn.Error()) + "), yeni misafir…");
      continue;
    }
    busy_ = false;
    Say("misafir girişi olmadı: " + ErrorText(signIn.Error()));
    co_return;
  }
  // Cleared before the token is awaited, so after the start-up sign-in keys already work while
  // ShowSession waits.
  busy_ = false;
  co_await ShowSession();
}

zarnovel::Routine SampleAuth::LinkGoogle() {
  busy_ = true;
  Say("misafir hesabı Google hesabına bağlanıyor…");
  co_await Finish(
      auth_->LinkGuestAsync(zarnovel::ShellAuthProvider::Google, [] { Say("hesap bağlandı"); }),
      "bağlanamadı: ");
}

zarnovel::Routine SampleAuth::SignInGoogle() {
  busy_ = true;
  Say("Google hesabıyla giriliyor…");
  co_await Finish(auth_->SignInGoogleAsync(), "Google girişi olmadı: ");
}

// Waits for a sign-in or link the keys started; says how it went.
zarnovel::Routine SampleAuth::Finish(zarnovel::Task<std::string> task, std::string failed) {
  co_await zarnovel::WaitUntil([&] { return task.IsDone(); });
  busy_ = false;
  if (task.IsFaulted()) {
    Say(failed + ErrorText(task.Error()));
    co_return;
  }
  co_await ShowSession();
}

zarnovel::Routine SampleAuth::SignOut() {
  if (auth_->IsGuest()) {
    Say("misafir oturumu kapatılmaz; önce g ile bir Google hesabına bağlayın");
    co_return;
  }
  auth_->SignOutSocial();
  Say("çıkış yapıldı");
  co_await SignInGuest();
}

zarnovel::Routine SampleAuth::Keys() {
  for (;;) {
    co_await zarnovel::NextFrame();
    if (busy_) continue;
    if (zarnovel::engine::KeyTyped('g'))
      co_await LinkGoogle();
    else if (zarnovel::engine::KeyTyped('a'))
      co_await SignInGoogle();
    else if (zarnovel::engine::KeyTyped('o'))
      co_await SignOut();
  }
}
