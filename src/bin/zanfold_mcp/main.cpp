// zanfold-mcp: an MCP server on standard input and output that forwards each tool call to the
// running Zanfold app's control socket.
#include "bin/zanfold_mcp/control_client.h"
#include "bin/zanfold_mcp/mcp_server.h"

#include <csignal>

int main() {
    // A client that closes our output must end the loop through a failed write, not kill us.
    std::signal(SIGPIPE, SIG_IGN);
    return zanfold::mcp::run_stdio_server(zanfold::mcp::call_control);
}
