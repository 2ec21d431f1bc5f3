#pragma once
// The names IShellServices::Call knows, with their JSON arguments and answers.
// Answers are JSON objects without blanks. A name the shell does not know (compared
// exactly) gives a task failed with ShellCallException.

namespace zarnovel {

struct ShellCallNames {
  // No arguments. {"contract":4,"shellBuild":1,"appVersion":"…","platform":"…"}
  static constexpr const char* Info = "shell.info";
  // No arguments. The diagnostics report as JSON.
  static constexpr const char* Tani = "support.tani";
  // {"sureSaniye":600} (a number or a text; default 300, held to 30..1800).
  // {"acildi":true|false,"sureSaniye":600}
  static constexpr const char* KurtarmaMenusu = "support.kurtarmaMenusu";
  // {"metin":"…","baslik":"…"}. {"acildi":true|false}: whether the share sheet opened.
  static constexpr const char* Paylas = "share.text";
  // No arguments. {"izin":true|false}: whether notifications are enabled.
  static constexpr const char* PushIzin = "push.izin";
};

}  // namespace zarnovel
