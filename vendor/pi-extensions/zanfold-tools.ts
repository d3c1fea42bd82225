/**
 * Canvas tools for a Zanfold agent block.
 *
 * Zanfold starts `pi` with this extension and puts the path of the block's tool
 * socket in ZANFOLD_TOOL_SOCK. Each tool call opens one connection, writes one
 * request line {"method": <tool>, "args": <parameters>} and reads one reply line
 * {"ok": <bool>, "message": <text>}. The message is the tool's result; a reply
 * whose `ok` is false is reported to the model as a failed tool call.
 */
import type { ExtensionAPI } from "@mariozechner/pi-coding-agent";
import { Type } from "typebox";
import { createConnection } from "node:net";

interface ToolReply {
  ok: boolean;
  message: string;
}

// One request over one connection; resolves with the reply, rejects when the socket
// fails, the reply is not a reply, or the call is aborted.
function callBridge(socketPath: string, method: string, args: unknown, signal?: AbortSignal): Promise<ToolReply> {
  return new Promise((resolve, reject) => {
    const socket = createConnection(socketPath);
    let received = "";
    let settled = false;
    const settle = (error: Error | null, reply?: ToolReply) => {
      if (settled) return;
      settled = true;
      signal?.removeEventListener("abort", onAbort);
      socket.destroy();
      if (error) reject(error);
      else resolve(reply as ToolReply);
    };
    const onAbort = () => settle(new Error(`${method}: cancelled`));
    if (signal?.aborted) return onAbort();
    signal?.addEventListener("abort", onAbort);

    socket.setEncoding("utf8");
    socket.on("connect", () => socket.write(JSON.stringify({ method, args: args ?? null }) + "\n"));
    socket.on("data", (chunk: string) => {
      received += chunk;
      const newline = received.indexOf("\n");
      if (newline >= 0) finish(received.slice(0, newline));
    });
    socket.on("end", () => finish(received));
    socket.on("error", (error: Error) => settle(new Error(`Zanfold tool bridge unreachable: ${error.message}`)));

    function finish(line: string) {
      let reply: unknown;
      try {
        reply = JSON.parse(line);
      } catch {
        return settle(new Error(`Zanfold tool bridge sent no reply (${method})`));
      }
      const candidate = reply as Partial<ToolReply> | null;
      if (!candidate || typeof candidate.ok !== "boolean" || typeof candidate.message !== "string") {
        return settle(new Error(`Zanfold tool bridge sent a malformed reply (${method})`));
      }
      settle(null, { ok: candidate.ok, message: candidate.message });
    }
  });
}

const tools = [
  {
    name: "read_canvas",
    label: "Read canvas",
    description:
      "List every block on the Zanfold canvas as JSON: id, kind (code, diff or agent), title, position, size and comment count.",
    parameters: Type.Object({}),
  },
  {
    name: "read_block",
    label: "Read block",
    description:
      "Read one canvas block as JSON: its title, its whole text (source or diff) and its comments with their line ranges (lines count from 1).",
    parameters: Type.Object({
      id: Type.Integer({ minimum: 0, description: "The block id, as read_canvas lists it" }),
    }),
  },
  {
    name: "open_file",
    label: "Open file",
    description: "Open a project file as a new code block on the canvas, placed in the middle of the user's view.",
    parameters: Type.Object({
      path: Type.String({ description: "Path of the file, relative to the project folder" }),
    }),
  },
  {
    name: "open_diff",
    label: "Open diff",
    description:
      "Open a git diff of the project as a new diff block on the canvas: the working tree against HEAD when git_ref is empty, else the given ref or range.",
    parameters: Type.Object({
      git_ref: Type.String({ description: "A git ref or range such as HEAD~1 or main..feature; empty for uncommitted changes" }),
      title: Type.Optional(Type.String({ description: "Title of the new block; the ref is used when left out" })),
    }),
  },
  {
    name: "add_comment",
    label: "Add comment",
    description:
      "Attach a review comment to the lines of an open code or diff block that hold an exact snippet of its text.",
    parameters: Type.Object({
      target: Type.String({ description: "Title (usually the file path) of an open block" }),
      anchor: Type.String({
        description: "The exact text to annotate, copied from the block; it must occur exactly once (white space counts)",
      }),
      body: Type.String({ description: "The comment text" }),
    }),
  },
];

export default function (pi: ExtensionAPI) {
  // A provider that Zanfold's settings give an address of their own (`base_url`): its requests, and
  // the key meant for that address, go there instead of to the provider's own endpoint. A provider
  // pi does not know keeps pi's own refusal, which the block shows.
  const provider = process.env.ZANFOLD_PROVIDER;
  const baseUrl = process.env.ZANFOLD_PROVIDER_BASE_URL;
  if (provider && baseUrl) pi.registerProvider(provider, { baseUrl });

  const socketPath = process.env.ZANFOLD_TOOL_SOCK;
  if (!socketPath) return; // started outside Zanfold: no canvas to talk to

  for (const tool of tools) {
    pi.registerTool({
      ...tool,
      promptSnippet: tool.description,
      async execute(_toolCallId: string, params: unknown, signal?: AbortSignal) {
        const reply = await callBridge(socketPath, tool.name, params, signal);
        if (!reply.ok) throw new Error(reply.message);
        return { content: [{ type: "text" as const, text: reply.message }], details: {} };
      },
    });
  }
}
