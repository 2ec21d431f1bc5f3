/*
 * Builds a fixed tree of UI nodes once, in the constructor, then refills it every frame from state
 * owned elsewhere. The Follow routine calls Update, which takes one snapshot of the table, writes
 * the texts, colours and textures into the kept nodes, and hands the same snapshot to UpdateSeats.
 * The seat tiles are the one part whose number changes; they are kept by identity and reused
 * between frames. The services, table and avatar are held by reference and read on each update, so
 * they must outlive the screen.
 */
#include "sample_screen.hpp"

#include <algorithm>

#include "platform/engine.hpp"
#include "zarnovel/auth.hpp"

namespace sample {
namespace ui = zarnovel::platform::ui;
namespace {

// The layout's units: every position and size below is written for a canvas of 1920 by 940.
constexpr float kWidth = 1920;
constexpr float kHeight = 940;
constexpr ui::Color kFelt{0.05f, 0.22f, 0.14f, 1};
constexpr ui::Color kBar{0.03f, 0.08f, 0.06f, 0.92f};
constexpr ui::Color kCream{0.95f, 0.91f, 0.84f, 1};
constexpr ui::Color kGold{0.91f, 0.75f, 0.39f, 1};
constexpr ui::Color kTile{0.10f, 0.12f, 0.11f, 1};
constexpr ui::Color kMuted{0.90f, 0.28f, 0.30f, 1};

ui::NodePtr AddText(const ui::NodePtr& parent, std::string name, ui::Rect rect, int size,
                    ui::Color color, ui::Alignment alignment) {
  auto node = parent->AddChild(std::move(name));
  node->rect = rect;
  node->text.emplace();
  node->text->fontSize = size;
  node->text->color = color;
  node->text->alignment = alignment;
  return node;
}

ui::NodePtr AddImage(const ui::NodePtr& parent, std::string name, ui::Rect rect, ui::Color color) {
  auto node = parent->AddChild(std::move(name));
  node->rect = rect;
  node->image.emplace();
  node->image->color = color;
  return node;
}

// Hangs from the bottom edge of its parent, `inset` inside each side.
ui::Rect BottomStrip(float height, float inset) {
  ui::Rect r;
  r.anchorMin = {0, 0};
  r.anchorMax = {1, 0};
  r.pivot = {0.5f, 0};
  r.position = {0, inset};
  r.size = {-2 * inset, height};
  return r;
}

}  // namespace

SampleScreen::SampleScreen(zarnovel::IShellServices& services, const SampleTable& table,
                           const SampleAvatar& avatar)
    : services_(services), table_(table), profile_(avatar) {
  // Without an engine the constructor ends here: the node members stay null and the routine is
  // never started, so Update never touches them.
  auto* engine = zarnovel::platform::Engine::TryCurrent();
  if (!engine) return;
  canvas_.Reset(engine->ui().CreateCanvas(CanvasName, 0, {kWidth, kHeight}));
  const auto& root = canvas_.get();
  // The felt covers the whole canvas, so it is taken out of raycasts.
  AddImage(root, "Felt", ui::Rect::Fill(), kFelt)->image->raycastTarget = false;

  auto bar = AddImage(root, "StatusBar", ui::Rect::TopLeft(0, 0, kWidth, 96), kBar);
  avatar_ = AddImage(bar, "Avatar", ui::Rect::TopLeft(24, 12, 72, 72), kGold);
  AddText(avatar_, "Initial", ui::Rect::Fill(), 40, kTile, ui::Alignment::MiddleCenter);
  status_ = AddText(bar, "Status", ui::Rect::TopLeft(120, 10, 1776, 44), 30, kCream,
                    ui::Alignment::MiddleLeft);
  hint_ = AddText(bar, "Keys", ui::Rect::TopLeft(120, 54, 1776, 36), 22, kGold,
                  ui::Alignment::MiddleLeft);

  seats_ = root->AddChild("Seats");
  seats_->rect = ui::Rect::TopLeft(40, 120, 1440, 720);
  seats_->grid.emplace();
  // Three columns fill the width exactly: 3 * 460 + 2 * 30 = 1440. Two rows fill the height: 2 *
  // 345 + 30 = 720. A seventh seat would start a row below this area.
  seats_->grid->cellSize = {460, 345};
  seats_->grid->spacing = {30, 30};
  seats_->grid->columns = 3;

  auto corner = AddImage(root, "OwnCamera", ui::Rect::TopLeft(1520, 500, 360, 340), kTile);
  camera_ = AddImage(corner, "Picture", ui::Rect::TopLeft(12, 12, 336, 252), {1, 1, 1, 1});
  cameraLabel_ =
      AddText(corner, "Name", BottomStrip(56, 8), 24, kCream, ui::Alignment::MiddleCenter);
  // Hidden until an update finds the player at the table.
  corner->SetActive(false);

  traffic_ = AddText(root, "Traffic", ui::Rect::TopLeft(40, 870, 1840, 56), 20, kCream,
                     ui::Alignment::MiddleLeft);
  // Fills the nodes straight away, since Follow waits for a frame before its first update.
  Update();
  runner_.Start(Follow());
}

// Follow uses this object and its nodes, so it is stopped before any member is destroyed.
SampleScreen::~SampleScreen() {
  runner_.StopAll();
}

zarnovel::Routine SampleScreen::Follow() {
  for (;;) {
    co_await zarnovel::NextFrame();
    Update();
  }
}

// The order of the checks matters: the session kind is asked for only once sign-in is ready and is
// not a guest's. An error is appended whatever the state, so a guest can still show the last
// failure in brackets.
std::string SampleScreen::StatusLine() const {
  const auto& version = services_.Device().PackageVersion();
  std::string line = "Paket " + version.value_or("(yok)") + " · ";
  const auto* auth = services_.Auth();
  if (!auth)
    line += "giriş yok";
  else if (!auth->IsReady())
    line += "giriş hazırlanıyor…";
  else if (auth->IsGuest())
    line += "misafir";
  else
    switch (auth->SessionKind()) {
      case zarnovel::AuthSessionKind::Google:
        line += "Google hesabı";
        break;
      case zarnovel::AuthSessionKind::PlayGames:
        line += "Play Games hesabı";
        break;
      default:
        line += "hesap";
    }
  if (auth && auth->LastError()) line += " (" + *auth->LastError() + ")";
  return line;
}

void SampleScreen::Update() {
  // The canvas can be destroyed while this object still holds it; the other nodes hang below it,
  // so nothing is updated then.
  if (!canvas_ || canvas_->destroyed()) return;
  const auto view = table_.Snapshot();
  status_->text->text = StatusLine();
  // The uploaded photo, or the player's initial on a gold disc until there is one.
  const auto& photo = profile_.picture();
  if (photo) {
    avatar_->image->picture = *photo;
    avatar_->image->color = {1, 1, 1, 1};
  }
  // The initial is the avatar's first and only child, added in the constructor. Another child put
  // before it would be toggled instead.
  avatar_->children().front()->SetActive(!photo);
  avatar_->children().front()->text->text = "O";
  hint_->text->text =
      view.atTable ? "[m] mikrofon · [l] hoparlör/ahize · [c] ön/arka kamera · [x] masadan çık · "
                     "[h] destek · [q] kapat"
                   : "[t] masaya katıl · [p] profil fotoğrafı · [g] Google ile bağla · [o] çıkış "
                     "· [h] destek · [q] kapat";
  UpdateSeats(view);
  // The parent is the corner panel, so the picture and the name label are shown and hidden
  // together.
  auto* corner = camera_->parent();
  corner->SetActive(view.atTable);
  camera_->image->texture = view.camera;
  camera_->image->color = view.camera ? ui::Color{1, 1, 1, 1} : kTile;
  cameraLabel_->text->text = view.identity + " (sen)" + (view.muted ? " · sessiz" : "") +
                             (view.speaking ? " · konuşuyor" : "");
  // Muted wins over speaking: a player who is both gets the red label.
  cameraLabel_->text->color = view.muted ? kMuted : view.speaking ? kGold : kCream;
  traffic_->text->text = view.atTable ? view.traffic : std::string();
}

// Matches the tiles to the snapshot by identity. Away from the table the snapshot has no seats, so
// every tile is removed.
void SampleScreen::UpdateSeats(const SampleTable::View& view) {
  // Tiles of those who left go; newcomers get one at the end.
  std::erase_if(tiles_, [&](const auto& t) {
    const bool gone = std::none_of(view.seats.begin(), view.seats.end(),
                                   [&](const auto& s) { return s.identity == t.first; });
    // Erasing the map entry drops only this handle; the node has to be destroyed to leave the
    // grid.
    if (gone) t.second->Destroy();
    return gone;
  });
  for (const auto& seat : view.seats) {
    // For a new identity, operator[] inserts a null node, which the next check takes as the sign
    // to build the tile.
    auto& tile = tiles_[seat.identity];
    if (!tile) {
      // The rect is left at its default because the grid gives the tile its place and size.
      tile = AddImage(seats_, "Seat " + seat.identity, ui::Rect{}, kTile);
      AddImage(tile, "Video", ui::Rect::TopLeft(10, 10, 440, 270), kTile);
      AddText(tile, "Name", BottomStrip(50, 8), 26, kCream, ui::Alignment::MiddleCenter);
    }
    // A gold frame for who speaks.
    tile->image->color = seat.speaking ? kGold : kTile;
    // Children are found by position: 0 is the video and 1 the name, in the order they were added
    // above.
    auto& video = tile->children()[0]->image;
    video->texture = seat.video;
    video->color = seat.video ? ui::Color{1, 1, 1, 1} : ui::Color{0.2f, 0.2f, 0.2f, 1};
    tile->children()[1]->text->text = seat.identity + (seat.speaking ? " · konuşuyor" : "") +
                                      (seat.video ? "" : " · görüntü yok");
  }
}

}  // namespace sample
