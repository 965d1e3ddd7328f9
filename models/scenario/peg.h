/*
 * peg.h: the packet error generator `peg` (peg.cpp).
 *
 * Placed in line on the path of IP datagrams inside a node, it drops TCP
 * segments of one direction (the send direction: input stream 2 to output
 * stream 1) during seconds 3 and 4 of every 5 of simulated time, when its
 * module attribute "peg_send_drop_rate" is not 0; SYN and FIN segments, and
 * datagrams that carry no TCP segment, always pass. The other direction
 * (the receive direction: input stream 1 to output stream 2) passes
 * everything, whatever "peg_recv_drop_rate" says. Each datagram leaves
 * with the ICI it came with.
 */
#ifndef PEG_H
#define PEG_H

#include <sim_kernel.h>

#include "snoop_recv.h"

/* Streams of the generator. */
#define PegC_Strm_Send_In 2
#define PegC_Strm_Send_Out 1
#define PegC_Strm_Recv_In 1
#define PegC_Strm_Recv_Out 2

/* Fills info from the datagram and the segment it carries, read in place
 * (the datagram is unchanged); 0. No "data": prints "Unable to extract TCP
 * packet from ip", 1. Borrows dgram. */
int pegGetTcpInfo(Packet *dgram, SnoopT_Tcp_Info *info);

#endif /* PEG_H */
