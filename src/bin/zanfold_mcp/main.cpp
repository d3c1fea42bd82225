// zanfold-mcp: an MCP server on standard input and output that forwards each tool call to the
// running Zanfold app's control socket.
#include "bin/zanfold_mcp/control_client.h"
#include "bin/zanfold_mcp/mcp_server.h"

#include <csignal>
#include <cstdio>
#include <string_view>

namespace {

constexpr const char* kUsage =
    "Usage: zanfold-mcp\n"
    "An MCP server on standard input and output for a running Zanfold window: an MCP client starts it\n"
    "as its command and calls its tools; each call goes to the app's control socket\n"
    "($ZANFOLD_CONTROL_SOCK, else ~/.zanfold/control.sock), as the same user.\n"
    "\n"
    "Options:\n"
    "  -h, --help  Show this help.\n"
    "  --version   Show the version.\n";

}  // namespace

int main(int argc, char** argv) {
    // Asked for its usage or version, it answers and ends without reading standard input; any other
    // argument is left alone, as a client's command line may carry some.
    if (argc > 1) {
        const std::string_view first = argv[1];
        if (first == "-h" || first == "--help") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (first == "--version") {
            std::fputs("zanfold-mcp " ZANFOLD_VERSION "\n", stdout);
            return 0;
        }
    }
    // A client that closes our output must end the loop through a failed write, not kill us.
    std::signal(SIGPIPE, SIG_IGN);
    return zanfold::mcp::run_stdio_server(zanfold::mcp::call_control);
}
