/*
 * Turns a chain of nested exceptions into text. Walk goes from the outermost error towards its
 * cause, and each public function differs in what its visitor keeps: the last message, or every
 * type and message joined. The exception_ptr forms rethrow the pointer to reach the object behind
 * it.
 */
#include "platform/errors.hpp"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <typeinfo>

namespace zarnovel {
namespace {

template <class F>
void Walk(const std::exception& e, F&& visit) {
  visit(e);
  try {
    // Does nothing when no cause is attached, which ends the recursion.
    std::rethrow_if_nested(e);
  } catch (const std::exception& inner) {
    Walk(inner, visit);
  } catch (...) {
  }
}

}  // namespace

std::string TypeName(const std::exception& error) {
  const char* raw = typeid(error).name();
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> demangled(
      abi::__cxa_demangle(raw, nullptr, nullptr, &status), std::free);
  std::string name = status == 0 && demangled ? demangled.get() : raw;
  // Nested wrappers are an implementation detail of how causes are chained.
  constexpr std::string_view nested = "std::_Nested_exception<";
  // Strips the wrapper that std::throw_with_nested adds in libstdc++:
  // "std::_Nested_exception<std::runtime_error>" becomes "std::runtime_error".
  if (name.rfind(nested, 0) == 0 && name.back() == '>')
    name = name.substr(nested.size(), name.size() - nested.size() - 1);
  return name;
}

std::string InnermostMessage(const std::exception& error) {
  std::string message;
  // Each visit overwrites the last, so the deepest error's message remains.
  Walk(error, [&](const std::exception& e) { message = e.what(); });
  return message;
}

std::string InnermostMessage(std::exception_ptr error) {
  if (!error) return {};
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return InnermostMessage(e);
  } catch (...) {
    return "unknown error";
  }
}

std::string FullText(std::exception_ptr error) {
  if (!error) return {};
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    std::string text;
    Walk(e, [&](const std::exception& x) {
      if (!text.empty()) text += " ← ";
      text += TypeName(x) + ": " + x.what();
    });
    return text;
  } catch (...) {
    return "unknown exception";
  }
}

}  // namespace zarnovel
