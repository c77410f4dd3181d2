# The server's sources that open no sockets: codecs, rooms, routing, identity checks and flag
# parsing. The server, its unit tests and its fuzz targets (a project of their own, built with
# clang and sanitizers) all build this one list, so a new file reaches each of them.
set(MORAVEL_SIGNAL_CORE_SOURCES
  app/cli.cpp
  app/flag_readers.cpp
  app/flag_table.cpp
  app/turn_url.cpp
  base/base64.cpp
  base/descriptors.cpp
  base/json_scan.cpp
  base/random.cpp
  base/utf8.cpp
  base/write_budget.cpp
  cluster/redis_address.cpp
  cluster/room_log.cpp
  cluster/wire.cpp
  engineio/errors.cpp
  engineio/packet.cpp
  engineio/query.cpp
  identity/public_key.cpp
  identity/registration_proof.cpp
  identity/sqlite_key_bindings.cpp
  net/ws_frame.cpp
  net/ws_handshake.cpp
  net/ws_reader.cpp
  socketio/decoder.cpp
  socketio/json.cpp
  socketio/packet.cpp
  signalling/abuse_limits.cpp
  signalling/relay.cpp
  signalling/reply.cpp
  signalling/room_code.cpp
  signalling/room_index.cpp
  signalling/signalling.cpp
  signalling/turn_credentials.cpp
  signalling/user_registry.cpp
)
