#pragma once
// Failure texts. Operations wrap causes with std::throw_with_nested; the text a
// user or a log sees is the message of the innermost error.

#include <exception>
#include <string>

namespace zarnovel {

// The message at the end of the nested-exception chain ("" for no error).
std::string InnermostMessage(std::exception_ptr error);
std::string InnermostMessage(const std::exception& error);
// Type and message of each error of the chain, outermost first: "Type: message ← Type: message".
std::string FullText(std::exception_ptr error);
// The demangled dynamic type name of the exception.
std::string TypeName(const std::exception& error);

}  // namespace zarnovel
