# chat/: the chat-completions client and its server-sent-events decoder.
target_sources(zanfold_app PRIVATE
  src/chat/chat_client.cpp
  src/chat/sse.cpp)

if(BUILD_TESTING)
zanfold_test(chat_tests
  SOURCES
    tests/chat/chat_client_test.cpp
    tests/chat/sse_test.cpp
  LIBS zanfold_app)
endif()
