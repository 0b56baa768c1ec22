// setupctl [-u]: registers (or with -u unregisters) the filter libraries and .NET assemblies in
// its own folder. Always exits 0: the programs it starts report nothing back to it.
#include <string>
#include <vector>

#include "registration_tool.h"

int main(int argc, char** argv) {
  try {
    std::vector<std::u16string> arguments;
    for (int i = 0; i < argc; ++i) arguments.push_back(win32::to_utf16(argv[i]));
    const std::u16string program = arguments.empty() ? std::u16string() : arguments[0];
    setupctl::RegistrationTool tool(setupctl::RegistrationTool::FolderOf(program),
                                    setupctl::RegistrationTool::CurrentVerb(),
                                    setupctl::RegistrationTool::UnregisterRequested(arguments));
    tool.Run();
  } catch (...) {
  }
  return 0;
}
