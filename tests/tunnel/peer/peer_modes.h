// The modes of velmor-peer: each takes its own arguments (argv[0] is the mode's name) and returns
// the program's exit status.
#pragma once

int run_client(int argc, char** argv);
int run_host(int argc, char** argv);
int run_kcp(int argc, char** argv);
int run_lwtcp(int argc, char** argv);
int run_lwtcp_out(int argc, char** argv);
int run_tunnel(int argc, char** argv);
