// The result every camera-reader operation answers with, in place of exceptions.
#pragma once

#include <string>

namespace QJ {

struct OperationResult {
  static constexpr int kSuccess = 1;
  static constexpr int kFailure = 2;

  int status = kSuccess;
  std::string message;

  bool ok() const { return status == kSuccess; }
  static OperationResult Success() { return {}; }
  static OperationResult Failure(std::string text) { return {kFailure, std::move(text)}; }
};

}  // namespace QJ
