// The control socket's request line and every argument reader on its arguments.
#include "control/control_args.h"
#include "control/control_wire.h"
#include "fuzz_check.h"

using namespace zanfold;
using namespace zanfold::control;
using namespace zanfold::control_ops;

// Most results are discarded: for those calls the property tested is that no input crashes them.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto request = json::from_text<ControlRequest>(fuzz::as_text(data, size));
    if (!request) return 0;
    const json::Value& args = request.value().args;
    // A name that is recognised must map back to exactly the same text, so an alias or a different
    // letter case would stop the run.
    if (auto method = method_from_name(request.value().method))
        FUZZ_CHECK(method_name(*method) == request.value().method);
    (void)unknown_method(request.value().method);
    (void)read_get_block(args);
    (void)read_move_block(args);
    (void)read_resize_block(args);
    (void)read_remove_block(args);
    (void)read_add_comment(args);
    (void)read_add_code_block(args);
    (void)read_add_diff_block(args);
    // Every name goes through all three readers, so each also meets values of the wrong type, such
    // as "text" read as a number.
    for (const char* name : {"id", "x", "y", "width", "height", "path", "ref", "text", "start_line", "end_line"}) {
        (void)arg_u64(args, name);
        (void)arg_f32(args, name);
        (void)arg_str(args, name);
    }
    (void)json::to_compact(args_for_log(args));
    (void)cut_for_log(request.value().method);
    return 0;
}
