#pragma once
// A network namespace of our own for a media server and its clients on one machine.
//
// ICE gathers no candidates on the loopback interface alone, so the namespace gets a
// veth pair whose ends carry 127.0.0.2/32 (the server's side) and 127.0.0.3/32 (the
// clients' side), with IPv6 off, and its own loopback up. Every packet stays inside
// the namespace, in 127.0.0.0/8. Making one needs CAP_NET_ADMIN (root in CI).
//
// Enter() moves the calling thread into the namespace; threads and processes it
// starts afterwards inherit it. Leaving (the scope's end) moves that thread back.

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

namespace zarnovel::platform::webrtc {

class NetNamespace {
 public:
  static constexpr const char* kServerAddress = "127.0.0.2";
  static constexpr const char* kClientAddress = "127.0.0.3";
  static constexpr const char* kServerInterface = "zvsrv0";
  static constexpr const char* kClientInterface = "zvcli0";

  // Makes the namespace `name` (a short name of letters and digits); throws
  // std::runtime_error saying which step failed and why. A namespace of the same
  // name left behind by a killed run is removed first.
  explicit NetNamespace(std::string name);
  // Removes the namespace with everything in it.
  ~NetNamespace();
  NetNamespace(const NetNamespace&) = delete;
  NetNamespace& operator=(const NetNamespace&) = delete;

  const std::string& Name() const { return name_; }

  // Removes the namespaces "<prefix><pid>" whose process is gone (a test run that was
  // killed), with every process still running in them (its media server).
  static void RemoveLeftovers(const std::string& prefix);

  // The calling thread's stay inside the namespace; it returns when the scope ends.
  class Scope {
   public:
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

   private:
    friend class NetNamespace;
    explicit Scope(int previous) : previous_(previous) {}
    int previous_;
  };
  [[nodiscard]] std::unique_ptr<Scope> Enter() const;

 private:
  std::string name_;
};

// Starts a program (no shell) found on the PATH, stdin from /dev/null, stdout and
// stderr into `output`; in a process group of its own when `ownGroup` (so stopping
// the group reaches whatever it starts). Throws std::runtime_error when it cannot.
pid_t Spawn(const std::vector<std::string>& argv, int output, bool ownGroup);

// Runs a program (no shell) and waits for it; throws std::runtime_error with its
// output when it cannot start or ends with a failure.
void RunChecked(const std::vector<std::string>& argv);

}  // namespace zarnovel::platform::webrtc
