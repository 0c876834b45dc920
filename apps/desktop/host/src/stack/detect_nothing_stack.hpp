#pragma once

namespace kestrow::host {

// Installs the protocol stack of this build: the engines' default stack (HTTP/1 served; direct TLS
// and SOCKS5 connections logged and closed until their engines arrive).
void install_protocol_stack();

}  // namespace kestrow::host
