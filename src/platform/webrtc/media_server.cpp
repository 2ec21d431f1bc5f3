/*
 * Runs janus as a child process, from generated configuration to its end. Start picks the port,
 * writes the files, spawns the server with its output going to a log, and polls the HTTP API until
 * it answers or the time is up. The object owns the process from the moment it is spawned, so a
 * failed start also stops it through the destructor. Running and Stop share `pid_` and `reaped_`:
 * once the child has been reaped its process number may belong to another process, so it is not
 * signalled again.
 */
#include "platform/webrtc/media_server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <httplib.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "platform/digest.hpp"
#include "platform/file_util.hpp"
#include "platform/webrtc/janus_token.hpp"
#include "platform/webrtc/net_namespace.hpp"

namespace zarnovel::platform::webrtc {
namespace {

using Clock = std::chrono::steady_clock;

// A configuration string: the format's quotes and backslashes escaped.
std::string Quoted(std::string_view value) {
  // Room names, addresses, paths and the secret all pass through here: a value a"b is written as
  // "a\"b", so it cannot end its string early.
  std::string out = "\"";
  for (const char c : value) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// The first folder with a "plugins" subfolder wins. The error code keeps a folder that cannot be
// examined from throwing; it counts as absent.
std::filesystem::path JanusModules() {
  for (const char* candidate :
       {"/usr/lib/x86_64-linux-gnu/janus", "/usr/lib/aarch64-linux-gnu/janus", "/usr/lib/janus"}) {
    std::error_code ec;
    if (std::filesystem::exists(std::filesystem::path(candidate) / "plugins", ec)) return candidate;
  }
  throw std::runtime_error("the media server (janus) is not installed; ./zv setup installs it");
}

// Every module of a folder but the ones kept, for the configuration's disable lists.
std::string AllBut(const std::filesystem::path& folder, std::string_view keep) {
  // A folder that cannot be opened gives an end iterator and so an empty list. Names are joined
  // without spaces, as in "a.so,b.so".
  std::string list;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    const std::string name = entry.path().filename().string();
    if (!name.ends_with(".so") || name == keep) continue;
    list += (list.empty() ? "" : ",") + name;
  }
  return list;
}

// Walks back over lines + 1 newlines, because the log's final newline counts as one. For
// "a\nb\nc\n" and 1 line it stops at the newline before c and returns "\nc\n". A shorter text
// comes back whole, and an unreadable file gives an empty text.
std::string LastLines(const std::filesystem::path& file, std::size_t lines) {
  const std::string text = ReadFile(file).value_or("");
  std::size_t pos = text.size();
  for (std::size_t n = 0; pos > 0 && n <= lines; --pos)
    if (text[pos - 1] == '\n') ++n;
  return text.substr(pos);
}

}  // namespace

int FreePortOn(const std::string& address) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("no socket for a free port");
  UniqueFd guard(fd);
  // The port stays 0, which makes bind choose a free one; getsockname then reads back which. The
  // socket is closed on return, so the caller can bind the port itself.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  if (::inet_pton(AF_INET, address.c_str(), &addr.sin_addr) != 1)
    throw std::runtime_error("not an IPv4 address: " + address);
  socklen_t len = sizeof addr;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    throw std::runtime_error("no free port on " + address + ": " + std::strerror(errno));
  return ntohs(addr.sin_port);
}

std::vector<ConfigFile> MediaServerConfig(const MediaServerOptions& options, int port) {
  if (options.secret.empty()) throw std::invalid_argument("the media server needs a room secret");
  const auto modules = JanusModules();
  // Rooms are made from this file only: the key that would let a client make or
  // change one is derived from the secret and given to nobody.
  const std::string adminKey = Sha256Hex("zarnovel-room-admin:" + options.secret);

  // Modules are switched off by naming every one found in the folder except the one needed, so the
  // list follows what is installed. The ICE line is left out when no interface is named, since an
  // empty list would not mean "use them all" by itself.
  std::string core =
      "general: {\n"
      "  configs_folder = " +
      Quoted(options.folder.string()) +
      "\n"
      "  plugins_folder = " +
      Quoted((modules / "plugins").string()) +
      "\n"
      "  transports_folder = " +
      Quoted((modules / "transports").string()) +
      "\n"
      "  events_folder = " +
      Quoted((modules / "events").string()) +
      "\n"
      "  loggers_folder = " +
      Quoted((modules / "loggers").string()) +
      "\n"
      "  log_to_stdout = true\n"
      "  debug_level = 4\n"
      "  debug_colors = false\n"
      "  server_name = \"zarnovel-table\"\n"
      "  session_timeout = 30\n"
      "  token_auth = true\n"
      "  token_auth_secret = " +
      Quoted(options.secret) +
      "\n"
      "}\n"
      "media: {\n  ipv6 = false\n  rtp_port_range = \"20000-40000\"\n}\n"
      "nat: {\n  nice_debug = false\n  full_trickle = true\n" +
      (options.iceInterfaces.empty()
           ? std::string()
           : "  ice_enforce_list = " + Quoted(options.iceInterfaces) + "\n") +
      "  ignore_mdns = true\n}\n"
      "plugins: {\n  disable = " +
      Quoted(AllBut(modules / "plugins", "libjanus_videoroom.so")) +
      "\n}\n"
      "transports: {\n  disable = " +
      Quoted(AllBut(modules / "transports", "libjanus_http.so")) +
      "\n}\n"
      "events: {\n  broadcast = false\n}\n"
      "loggers: {\n  disable = " +
      Quoted(AllBut(modules / "loggers", "")) + "\n}\n";

  std::string http =
      "general: {\n  json = \"plain\"\n  base_path = \"/janus\"\n  http = true\n"
      "  port = " +
      std::to_string(port) + "\n  ip = " + Quoted(options.address) +
      "\n  https = false\n}\n"
      "admin: {\n  admin_http = false\n  admin_https = false\n}\n"
      "cors: {\n}\n";

  // `string_ids` lets a room be known by its name instead of a number, which is what the "room="
  // part of a token carries.
  std::string rooms = "general: {\n  admin_key = " + Quoted(adminKey) +
                      "\n  lock_rtp_forward = true\n  string_ids = true\n  events = false\n}\n";
  for (const auto& room : options.rooms) {
    // The name goes unquoted into the section title, so "den" becomes "room-den: {", and a space
    // or quote would break the file's syntax. The ',', ':' and '=' are refused because
    // MintTableToken refuses them too, and such a room could never be joined.
    if (room.empty() || room.find_first_of(",:=\"\\ \t\n") != std::string::npos)
      throw std::invalid_argument(
          "a room name cannot be empty or hold ',', ':', '=', quotes or spaces: " + room);
    rooms +=
        "room-" + room + ": {\n  description = " + Quoted(room) +
        "\n  is_private = true\n  signed_tokens = true\n  secret = " + Quoted(adminKey) +
        "\n  publishers = " + std::to_string(options.maxPublishers) +
        "\n  audiocodec = \"opus\"\n  videocodec = \"vp8\"\n  bitrate = 1200000\n"
        "  fir_freq = 5\n  audiolevel_ext = true\n  audiolevel_event = true\n"
        "  audio_active_packets = 25\n  audio_level_average = 60\n  notify_joining = true\n}\n";
  }
  // janus looks up its plugin and transport settings under these file names in the folder given to
  // it, so they cannot be changed freely.
  return {{"janus.jcfg", std::move(core)},
          {"janus.transport.http.jcfg", std::move(http)},
          {"janus.plugin.videoroom.jcfg", std::move(rooms)}};
}

std::unique_ptr<MediaServer> MediaServer::Start(const MediaServerOptions& options,
                                                double readySeconds) {
  // Held by a unique_ptr from the start: a throw after the spawn runs the destructor, which stops
  // the child. Before the spawn `pid_` is -1 and Stop does nothing.
  std::unique_ptr<MediaServer> server(new MediaServer());
  server->address_ = options.address;
  server->port_ = options.port ? options.port : FreePortOn(options.address);
  // The error is not examined here; a folder that could not be made shows up as a failed write in
  // the loop below.
  std::error_code ec;
  std::filesystem::create_directories(options.folder, ec);
  for (const auto& file : MediaServerConfig(options, server->port_)) {
    // The secret is in there: only the owner reads these files.
    if (!WriteFileAtomic(options.folder / file.name, file.text, 0600))
      throw std::runtime_error("cannot write " + (options.folder / file.name).string());
  }
  server->log_ = options.folder / "janus.log";

  // Truncated at each start, so the lines quoted in an error come from this run and not an earlier
  // one.
  const int log = ::open(server->log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (log < 0) throw std::runtime_error("cannot write " + server->log_.string());
  UniqueFd logGuard(log);
  try {
    // The last argument gives the child its own process group, which Stop depends on: it signals
    // the group, not just the one process.
    server->pid_ = Spawn({"janus", "-C", (options.folder / "janus.jcfg").string(), "-F",
                          options.folder.string(), "-o"},
                         log, true);
  } catch (const std::exception& e) {
    throw std::runtime_error(std::string("the media server (janus): ") + e.what() +
                             "; ./zv setup installs it");
  }

  httplib::Client probe(server->address_, server->port_);
  probe.set_connection_timeout(1);
  probe.set_read_timeout(2);
  const auto deadline = Clock::now() + std::chrono::duration<double>(readySeconds);
  while (Clock::now() < deadline) {
    // Checked before each probe, so a server that exits early, for example over a port already
    // taken, is reported at once with its log instead of after the whole waiting time.
    if (!server->Running())
      throw std::runtime_error("the media server ended at start:\n" + LastLines(server->log_, 15));
    if (auto res = probe.Get("/janus/info"); res && res->status == 200) return server;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  throw std::runtime_error("the media server did not answer within " +
                           std::to_string(static_cast<int>(readySeconds)) + " s:\n" +
                           LastLines(server->log_, 15));
}

MediaServer::~MediaServer() {
  Stop();
}

std::string MediaServer::Url() const {
  return "http://" + address_ + ":" + std::to_string(port_) + "/janus";
}

// Not a pure query: waitpid with WNOHANG returns 0 while the child lives and reaps it once it has
// ended. `reaped_` records that, since a second wait could not find the child.
bool MediaServer::Running() {
  if (reaped_ || pid_ <= 0) return false;
  int status = 0;
  if (::waitpid(pid_, &status, WNOHANG) == pid_) reaped_ = true;
  return !reaped_;
}

void MediaServer::Stop() {
  // Covers a server that was not spawned, one already stopped and one that ended by itself and was
  // reaped.
  if (pid_ <= 0 || reaped_) return;
  ::kill(-pid_, SIGTERM);
  // The negative process number signals the whole group. Polling Running also reaps the child, so
  // a server that ends quickly costs only a few 20 ms steps of the 5 s grace.
  const auto deadline = Clock::now() + std::chrono::seconds(5);
  while (Running() && Clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  if (Running()) {
    ::kill(-pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    // The blocking wait above has taken the exit status, so later calls must neither wait nor
    // signal.
    reaped_ = true;
  }
}

}  // namespace zarnovel::platform::webrtc
