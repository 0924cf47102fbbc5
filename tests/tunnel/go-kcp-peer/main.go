// go-kcp-peer: an independent KCP end for the tunnel kit's interop tests and benchmark, on Debian's
// Go KCP library: raw datagrams (no encryption, no FEC), conversation 0x11223344, nodelay 0,
// interval 20 ms, fast resend after 2 skipped acks, no congestion window, windows 128/1024, message
// mode. Messages carry the kit's framing: four zero bytes, then one frame (little-endian command
// and length, masked payload). A message of 1 to 4 bytes closes.
//
// The library's session (UDPSession) cuts every write into messages of at most one segment, so by
// default the peer drives the library's KCP object itself over its own UDP socket, which keeps a
// message of many segments whole. -session uses the library's session instead (messages up to one
// segment, 1376 bytes): the benchmark's Go pair runs on it.
//
//	go-kcp-peer listen [-session] [-sink] [-idle D] IP:PORT
//	    serves one peer: echoes every message unchanged (with -sink: counts the command-0 payload
//	    bytes, prints "received N" at the command-1 frame and closes); answers the peer's close
//	    message with its own and exits 0; exits 1 when no peer comes or no message arrives within
//	    -idle (30 s).
//	go-kcp-peer dial [-session] [-local IP:PORT] [-file F [-chunk B] [-oneway]] [-rr N [-size B]] [-idle D] IP:PORT
//	    -file: sends F as command-0 frames of up to B bytes (16384) and an empty command-1 frame,
//	    checks that the same frames come back and prints "echoed N identical" (-oneway: waits for
//	    the peer's close instead); -rr: N request-reply round trips of B-byte frames, printing
//	    "rtt <median µs> <p99 µs>". Then sends the close message, waits up to 3 s for the peer's
//	    ("closed") and exits 0 when every check passed.
package main

import (
	"bytes"
	"encoding/binary"
	"errors"
	"flag"
	"fmt"
	"net"
	"os"
	"sort"
	"sync"
	"time"

	kcp "github.com/xtaci/kcp-go"
)

const (
	conversation = 0x11223344
	maskWord     = 0x5A3C96E1
	segmentData  = 1376 // MTU 1400 less the 24-byte header
)

// idleLimit ends a wait for the peer (-idle); the answer to our close message is waited for at
// most closeWait, as it is sent only once.
var (
	idleLimit = 30 * time.Second
	closeWait = 3 * time.Second
)

var closeMessage = []byte{0xDE, 0xAD, 0xBE, 0xBF}

// link carries whole messages to and from one peer.
type link interface {
	send(m []byte)
	recv() ([]byte, error)
	close()
}

// sessionLink is the library's own session.
type sessionLink struct {
	s   *kcp.UDPSession
	buf []byte
}

func newSessionLink(s *kcp.UDPSession) *sessionLink {
	s.SetStreamMode(false)
	s.SetNoDelay(0, 20, 2, 1)
	s.SetWindowSize(128, 1024)
	return &sessionLink{s: s, buf: make([]byte, 256*1024)}
}

func (l *sessionLink) send(m []byte) { l.s.Write(m) }
func (l *sessionLink) close()        { l.s.Close() }
func (l *sessionLink) recv() ([]byte, error) {
	l.s.SetReadDeadline(time.Now().Add(idleLimit))
	n, err := l.s.Read(l.buf)
	if err != nil {
		return nil, err
	}
	return append([]byte(nil), l.buf[:n]...), nil
}

// objectLink drives the library's KCP object over a UDP socket: one lock around the object, a
// reader feeding datagrams in, a 10 ms ticker, whole messages handed out through a queue.
type objectLink struct {
	mu       sync.Mutex
	k        *kcp.KCP
	conn     net.PacketConn
	peer     net.Addr
	messages chan []byte
	done     chan struct{}
}

func newObjectLink(conn net.PacketConn, peer net.Addr, first []byte) *objectLink {
	l := &objectLink{conn: conn, peer: peer, messages: make(chan []byte, 1<<16), done: make(chan struct{})}
	l.k = kcp.NewKCP(conversation, func(buf []byte, size int) { conn.WriteTo(buf[:size], l.peer) })
	l.k.NoDelay(0, 20, 2, 1)
	l.k.WndSize(128, 1024)
	if first != nil {
		l.input(first)
	}
	go l.read()
	go l.tick()
	return l
}

func (l *objectLink) input(d []byte) {
	l.mu.Lock()
	defer l.mu.Unlock()
	l.k.Input(d, true, false)
	l.k.Update()
	for n := l.k.PeekSize(); n >= 0; n = l.k.PeekSize() {
		m := make([]byte, n)
		l.k.Recv(m)
		l.messages <- m
	}
}

func (l *objectLink) read() {
	buf := make([]byte, 65536)
	for {
		n, from, err := l.conn.ReadFrom(buf)
		if err != nil {
			return
		}
		if from.String() == l.peer.String() {
			l.input(buf[:n])
		}
	}
}

func (l *objectLink) tick() {
	t := time.NewTicker(10 * time.Millisecond)
	defer t.Stop()
	for {
		select {
		case <-l.done:
			return
		case <-t.C:
			l.mu.Lock()
			l.k.Update()
			l.mu.Unlock()
		}
	}
}

func (l *objectLink) send(m []byte) {
	l.mu.Lock()
	defer l.mu.Unlock()
	l.k.Send(m)
	l.k.Update()
}

func (l *objectLink) recv() ([]byte, error) {
	select {
	case m := <-l.messages:
		return m, nil
	case <-time.After(idleLimit):
		return nil, errors.New("nothing from the peer")
	}
}

func (l *objectLink) close() {
	close(l.done)
	l.conn.Close()
}

// mask XORs every whole 4-byte group that has at least one byte after it; its own inverse.
func mask(p []byte) {
	for at := 0; len(p)-at >= 5; at += 4 {
		binary.LittleEndian.PutUint32(p[at:], binary.LittleEndian.Uint32(p[at:])^maskWord)
	}
}

// message builds the 4-byte prefix and the frame of one command.
func message(cmd uint32, payload []byte) []byte {
	m := make([]byte, 12+len(payload))
	binary.LittleEndian.PutUint32(m[4:], cmd)
	binary.LittleEndian.PutUint32(m[8:], uint32(len(payload)))
	copy(m[12:], payload)
	mask(m[12:])
	return m
}

type frame struct {
	cmd     uint32
	payload []byte
}

// reader yields the frames the messages carry, reassembled across messages; a closing message
// ends it with closed set.
type reader struct {
	l       link
	pending []byte
	closed  bool
}

func (r *reader) next() (frame, error) {
	for {
		if len(r.pending) >= 8 {
			cmd := binary.LittleEndian.Uint32(r.pending)
			n := binary.LittleEndian.Uint32(r.pending[4:])
			if uint64(len(r.pending)) >= 8+uint64(n) {
				payload := append([]byte(nil), r.pending[8:8+n]...)
				mask(payload)
				r.pending = r.pending[8+n:]
				return frame{cmd, payload}, nil
			}
		}
		m, err := r.l.recv()
		if err != nil {
			return frame{}, err
		}
		switch {
		case len(m) == 0:
		case len(m) <= 4:
			r.closed = true
			return frame{}, errors.New("peer closed")
		default:
			r.pending = append(r.pending, m[4:]...)
		}
	}
}

func fail(format string, args ...interface{}) {
	fmt.Printf(format+"\n", args...)
	os.Exit(1)
}

// closeAndLinger sends our close message and keeps the link up a moment so that it can be resent.
func closeAndLinger(l link) {
	l.send(closeMessage)
	time.Sleep(500 * time.Millisecond)
	l.close()
}

func listen(args []string) {
	fs := flag.NewFlagSet("listen", flag.ExitOnError)
	session := fs.Bool("session", false, "use the library's session")
	sink := fs.Bool("sink", false, "count the file instead of echoing")
	fs.DurationVar(&idleLimit, "idle", idleLimit, "longest wait for the peer")
	fs.Parse(args)
	if fs.NArg() != 1 {
		fail("usage: go-kcp-peer listen [-session] [-sink] [-idle D] IP:PORT")
	}
	var l link
	if *session {
		ln, err := kcp.ListenWithOptions(fs.Arg(0), nil, 0, 0)
		if err != nil {
			fail("listen: %v", err)
		}
		ln.SetDeadline(time.Now().Add(idleLimit))
		s, err := ln.AcceptKCP()
		if err != nil {
			fail("accept: %v", err)
		}
		fmt.Printf("accepted %s conversation %#x\n", s.RemoteAddr(), s.GetConv())
		if s.GetConv() != conversation {
			fail("foreign conversation")
		}
		l = newSessionLink(s)
	} else {
		conn, err := net.ListenPacket("udp", fs.Arg(0))
		if err != nil {
			fail("listen: %v", err)
		}
		buf := make([]byte, 65536)
		conn.SetReadDeadline(time.Now().Add(idleLimit))
		for l == nil {
			n, from, err := conn.ReadFrom(buf)
			if err != nil {
				fail("read: %v", err)
			}
			if n >= 4 && binary.LittleEndian.Uint32(buf) == conversation {
				conn.SetReadDeadline(time.Time{})
				fmt.Printf("accepted %s conversation %#x\n", from, conversation)
				l = newObjectLink(conn, from, append([]byte(nil), buf[:n]...))
			}
		}
	}
	r := &reader{l: l}
	var received uint64
	for {
		if *sink {
			f, err := r.next()
			if r.closed {
				break
			}
			if err != nil {
				fail("idle: %v", err)
			}
			if f.cmd == 0 {
				received += uint64(len(f.payload))
			} else if f.cmd == 1 {
				fmt.Printf("received %d\n", received)
				closeAndLinger(l)
				return
			}
			continue
		}
		m, err := l.recv()
		if err != nil {
			fail("idle: %v", err)
		}
		if len(m) >= 1 && len(m) <= 4 {
			break
		}
		if len(m) > 0 {
			l.send(m)
		}
	}
	fmt.Println("closed")
	closeAndLinger(l)
}

func dial(args []string) {
	fs := flag.NewFlagSet("dial", flag.ExitOnError)
	session := fs.Bool("session", false, "use the library's session")
	local := fs.String("local", "0.0.0.0:0", "local address")
	file := fs.String("file", "", "file to send")
	chunk := fs.Int("chunk", 16384, "payload bytes per file frame")
	oneway := fs.Bool("oneway", false, "the peer does not echo")
	rr := fs.Int("rr", 0, "request-reply round trips")
	size := fs.Int("size", 1024, "payload bytes of a round trip")
	fs.DurationVar(&idleLimit, "idle", idleLimit, "longest wait for the peer")
	fs.Parse(args)
	if fs.NArg() != 1 {
		fail("usage: go-kcp-peer dial [-session] [-local IP:PORT] [-file F [-chunk B] [-oneway]] [-rr N [-size B]] [-idle D] IP:PORT")
	}
	if *session && ((*file != "" && *chunk+12 > segmentData) || (*rr > 0 && *size+12 > segmentData)) {
		fail("-session carries messages of up to %d bytes: use -chunk and -size of up to %d", segmentData, segmentData-12)
	}
	raddr, err := net.ResolveUDPAddr("udp", fs.Arg(0))
	if err != nil {
		fail("address: %v", err)
	}
	conn, err := net.ListenPacket("udp", *local)
	if err != nil {
		fail("local socket: %v", err)
	}
	var l link
	if *session {
		s, err := kcp.NewConn3(conversation, raddr, nil, 0, 0, conn)
		if err != nil {
			fail("session: %v", err)
		}
		l = newSessionLink(s)
	} else {
		l = newObjectLink(conn, raddr, nil)
	}
	r := &reader{l: l}

	if *file != "" {
		data, err := os.ReadFile(*file)
		if err != nil {
			fail("file: %v", err)
		}
		done := make(chan error, 1)
		if !*oneway {
			go func() { done <- checkEcho(r, data) }()
		}
		for at := 0; at < len(data); at += *chunk {
			end := at + *chunk
			if end > len(data) {
				end = len(data)
			}
			l.send(message(0, data[at:end]))
		}
		l.send(message(1, nil))
		if *oneway {
			if _, err := r.next(); !r.closed {
				fail("no close from the peer: %v", err)
			}
			fmt.Println("closed")
			l.close()
			return
		}
		if err := <-done; err != nil {
			fail("%v", err)
		}
		fmt.Printf("echoed %d identical\n", len(data))
	}
	if *rr > 0 {
		payload := make([]byte, *size)
		for i := range payload {
			payload[i] = byte(i * 7)
		}
		rtts := make([]time.Duration, 0, *rr)
		for i := 0; i < *rr; i++ {
			start := time.Now()
			l.send(message(0, payload))
			f, err := r.next()
			if err != nil || !bytes.Equal(f.payload, payload) {
				fail("round trip %d: %v", i, err)
			}
			rtts = append(rtts, time.Since(start))
		}
		sort.Slice(rtts, func(a, b int) bool { return rtts[a] < rtts[b] })
		fmt.Printf("rtt %d %d\n", rtts[len(rtts)/2].Microseconds(), rtts[len(rtts)*99/100].Microseconds())
	}
	l.send(closeMessage)
	idleLimit = closeWait
	if _, err := r.next(); r.closed {
		fmt.Println("closed")
	} else {
		fmt.Printf("no close from the peer: %v\n", err)
	}
	l.close()
}

// checkEcho reads the frames coming back and compares them with what was sent.
func checkEcho(r *reader, data []byte) error {
	at := 0
	for {
		f, err := r.next()
		if err != nil {
			return fmt.Errorf("after %d bytes: %v", at, err)
		}
		switch f.cmd {
		case 0:
			if at+len(f.payload) > len(data) || !bytes.Equal(f.payload, data[at:at+len(f.payload)]) {
				return fmt.Errorf("mismatch at %d", at)
			}
			at += len(f.payload)
		case 1:
			if at != len(data) {
				return fmt.Errorf("echo ended after %d of %d bytes", at, len(data))
			}
			return nil
		default:
			return fmt.Errorf("unexpected command %d", f.cmd)
		}
	}
}

func main() {
	if len(os.Args) < 2 {
		fail("usage: go-kcp-peer listen|dial ...")
	}
	switch os.Args[1] {
	case "listen":
		listen(os.Args[2:])
	case "dial":
		dial(os.Args[2:])
	default:
		fail("usage: go-kcp-peer listen|dial ...")
	}
}
