# Group "comments": review comments and their `@ai` replies, the chat-completions client with
# its server-sent-events decoder, and jump to definition.
target_sources(zanfold_core PRIVATE
  src/comments.cpp
  src/sse.cpp)

target_sources(zanfold_app PRIVATE
  src/llm.cpp
  src/app/comments.cpp
  src/app/definitions.cpp)

zanfold_test(llm_test
  SOURCES
    tests/llm/sse_test.cpp
    tests/llm/llm_test.cpp
  LIBS zanfold_app)

zanfold_test(comments_test
  SOURCES
    tests/comments/comment_ops_test.cpp
    tests/comments/comments_test.cpp
    tests/comments/definitions_test.cpp
    tests/party/relay_process.cpp
  LIBS zanfold_app)
# The party tests of the comment operations run a real relay.
add_dependencies(comments_test zanfold-relay)
target_compile_definitions(comments_test PRIVATE ZANFOLD_RELAY_EXE="$<TARGET_FILE:zanfold-relay>")
