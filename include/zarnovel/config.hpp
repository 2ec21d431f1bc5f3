#pragma once
// The build configuration as the game sees it.

#include <string>

namespace zarnovel {

struct Vector2 {
  float x = 0;
  float y = 0;
  friend bool operator==(Vector2, Vector2) = default;
};

class IShellConfig {
 public:
  virtual ~IShellConfig() = default;
  // The API server's base address without trailing "/"; "" when none is configured.
  virtual std::string ApiBaseUrl() const = 0;
  virtual std::string LiveKitUrl() const = 0;
  virtual std::string DefaultOdaUuid() const = 0;
  virtual std::string PlayGamesAppId() const = 0;
  // True when the Play Games application id is usable for sign-in.
  virtual bool PlayGamesConfigured() const = 0;
  // The UI reference resolution.
  virtual Vector2 ReferenceResolution() const = 0;
};

}  // namespace zarnovel
