#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets into tests/fuzz/corpus/.

The seeds are real messages in the layouts the fuzz targets read: the
message record's worked examples and game messages, a lobby session as the
server plays it, a hosted game's messages from the joined lords, and a
lobby server's sessions from connect to a started game. The joined
machine's seeds are recorded from the host's: pass the net_game fuzzer or
its replay program with --record-with to make them.

    python3 tests/fuzz/make_seeds.py [--record-with build/tests/fuzz/fuzz_replay_net_game]
"""
import argparse
import os
import struct
import subprocess
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
CORPUS = os.path.join(HERE, "corpus")


def box(tag, *fields):
    """The bytes of a message record; fields in the sender's order of adding."""
    out = tag.encode().ljust(4, b"\0")[:4] + b"\0"
    for f in reversed(fields):
        if isinstance(f, int):
            out += b"\x01" + struct.pack(">i", f)
        else:
            text = f.encode() if isinstance(f, str) else f
            out += b"\x02" + struct.pack(">H", len(text) + 1) + text + b"\0"
    return out


def raw(tag, *parts):
    out = tag.encode().ljust(4, b"\0")[:4] + b"\0"
    for p in parts:
        out += (p.encode() if isinstance(p, str) else p) + b"\0"
    return out


def write(target, name, data):
    path = os.path.join(CORPUS, target)
    os.makedirs(path, exist_ok=True)
    with open(os.path.join(path, name), "wb") as f:
        f.write(data)


# --- packetbox_parse: script length, script, message -------------------------

def take_script(*steps):
    """'i' takes an integer, 's<k>' a string into the k-th buffer size."""
    out = b""
    for s in steps:
        if s == "i":
            out += b"\x00"
        else:
            out += bytes([1 | (int(s[1:]) << 1)])
    return bytes([len(out)]) + out


def map_message(castles):
    rows = []
    for y in range(19):
        rows += [0x40000000 if y % 4 == 0 else 0, 3 if y == 2 else 0]
    fields = rows + [len(castles)]
    for owner, x, y in castles:
        fields += [owner, x, y]
    return box("MAP ", *fields)


def packetbox_seeds():
    write("packetbox_parse", "move", take_script() + box("MOVE"))
    write("packetbox_parse", "done_1", take_script("i", "i") + box("DONE", 1))
    write("packetbox_parse", "aded_300", take_script("i") + box("ADED", 300))
    write("packetbox_parse", "talk_1_hi", take_script("i", "s4") + box("TALK", 1, "HI"))
    write("packetbox_parse", "talk_string_first", take_script("s2", "i", "s1") + box("TALK", 3, "HELLO THERE"))
    write("packetbox_parse", "string_int_string", take_script("i", "s6", "s6") + box("GLST", "a", 7, "b"))
    write("packetbox_parse", "negative", take_script("i") + box("FITO", -2))
    write("packetbox_parse", "fite", take_script("i", "i", "i", "i", "i", "i") + box("FITE", 9, 9, 1, 25, 0, 8))
    write("packetbox_parse", "who_roster",
          take_script("i", "i", "s3", "s3", "s3") + box("WHO ", 2, 3, "ALDRIC", "BRENNA", "CORWIN"))
    write("packetbox_parse", "sldr",
          take_script(*["i"] * 11) + box("SLDR", 1, 2, 2, 21, 3, 0, 9, 9, 0, 0, 99))
    write("packetbox_parse", "army_list",
          take_script(*["i"] * 13) + box("ARMY", 5, 6, 6, 1, 15, -1, 7, 20, 20, 2, 0, 0, 0))
    write("packetbox_parse", "map", take_script("i", "i", "i") + map_message([(1, 2, 2), (2, 16, 16), (0, 9, 9)]))
    write("packetbox_parse", "note_long", take_script("s4", "s4") + box("NOTE", "x" * 50, "A game is for 2 to 4 lords."))
    # A declared size larger than the text, and a type byte of neither kind.
    write("packetbox_parse", "odd_fields", take_script("s5", "i") +
          b"TALK\0\x02\x00\x08HI\0xxxxx\x07\x01\x00\x00\x00\x05")
    write("packetbox_parse", "two_char_tag", take_script("i") + b"AB\0\0\0\x01\x00\x00\x00\x02")


# --- lobby_client: name, then events ------------------------------------------

def lobby_event(packet, channel=0):
    return bytes([(channel << 2) | 0]) + struct.pack(">H", len(packet)) + packet


LOBBY_DISCONNECT = b"\x02"
LOBBY_CONNECT = b"\x03"


def lobby_client_seeds():
    name = b"\x03Ann"
    session = [
        raw("AUTH"), raw("AUOK"), raw("LIST", "bo", "cy", "dee", "Ann"), raw("JOIN", "al"),
        raw("TALK", "bo", "hello all"), raw("TALK", "Ann", "my own line"),
        box("NOTE", "Commands:"), box("NOTE", "/HELP - this list"),
        box("GLST", 1, 4, "Alpha", 2, 3, "Beta"), box("GLST"), box("QUIT", "cy"),
        raw("JOIN", "twelve_chars"), box("QUIT", "unknown"),
    ]
    write("lobby_client", "session", name + b"".join(lobby_event(p) for p in session))
    write("lobby_client", "session_ready", name + b"".join(lobby_event(p) for p in session[:4]) +
          lobby_event(box("REDY", 1)) + lobby_event(raw("TALK", "bo", "late")))
    write("lobby_client", "host_ready", b"\x02Bo" + lobby_event(raw("AUTH")) + lobby_event(box("REDY", 0)))
    write("lobby_client", "disconnect", name + LOBBY_CONNECT + lobby_event(raw("AUTH")) + LOBBY_DISCONNECT)
    write("lobby_client", "short_packets", name + lobby_event(b"AUTH") + lobby_event(b"AUT\0x") +
          lobby_event(raw("LIST")) + lobby_event(b"LIST\0a\0\0b") + lobby_event(b"TALK\0x"))
    write("lobby_client", "long_chat", name + lobby_event(raw("LIST", "Ann")) +
          b"".join(lobby_event(raw("TALK", "bo", "line %d " % i + "w" * 150)) for i in range(30)))
    write("lobby_client", "utf8_names", b"\x06\xc3\x84sa!" + lobby_event(raw("LIST", "\u00c4sa", "J\u00f6rg")) +
          lobby_event(raw("TALK", "J\u00f6rg", "gr\u00fc\u00df dich")) + lobby_event(box("NOTE", "\u2603 snow")))


# --- net_game: set-up byte, then records ----------------------------------------

def rec(channel, packet, wait=0):
    """A packet after wait polls; a wait above 31 polls takes records of waiting only."""
    out = b""
    while wait > 31:
        out += bytes([(31 << 3) | 5, 0])
        wait -= 32
    return out + bytes([(wait << 3) | channel]) + struct.pack(">H", len(packet)) + packet


def lost(wait=0):
    return bytes([(wait << 3) | 7])


def cue(times=1):
    """Waits for the host's next battle round (a joined machine: for its own "DONE")."""
    return bytes([6]) * times


def host_setup(count, screen=False):
    return bytes([1 | ((count - 2) << 1) | (32 if screen else 0)])


def joined_setup(count, own=2, screen=False):
    return bytes([((count - 2) << 1) | ((own - 2) << 3) | (32 if screen else 0)])


KEY = {"up": 1, "down": 2, "left": 3, "right": 4, "space": 5, "enter": 6, "esc": 7, "y": 8, "n": 9,
       "a": 10, "backspace": 11, "ctrl": 12, "plus": 13, "minus": 14, "h": 15}


def keys(*names, wait=0):
    """Key presses, one a poll; "ctrl" holds CTRL down for a moment (the end of the orders)."""
    return b"".join(bytes([(wait << 3) | 5, KEY[n]]) for n in names)


def asgn(x, y, dx, dy, troops):
    return box("ASGN", x, y, dx, dy, troops)


def net_game_seeds():
    # Two lords: lord 2 sends an army from its castle, talks and is done.
    write("net_game", "host_2_orders", host_setup(2) +
          rec(2, asgn(16, 16, 12, 12, 10)) + rec(2, box("TALK", "HELLO HOST")) + rec(2, box("DONE"), 1) +
          rec(2, asgn(14, 16, 14, 10, 5), 20) + rec(2, box("DONE"), 10))
    # Lord 2's army fighting on (6, 6) is ordered away during a battle round.
    for rounds in range(1, 13):
        write("net_game", "host_2_order_in_battle_round_%d" % rounds, host_setup(2) + rec(2, box("DONE")) +
              cue(rounds) + rec(2, asgn(6, 6, 10, 6, 20)) + cue() + rec(2, asgn(6, 6, 10, 6, 5)) +
              rec(2, box("DONE"), 20))
    # Three lords, orders from both, a quit and a roster in the middle.
    write("net_game", "host_3_quit", host_setup(3) +
          rec(2, asgn(16, 16, 16, 10, 15)) + rec(3, asgn(16, 2, 9, 3, 20)) + rec(3, box("TALK", "ATTACK")) +
          rec(2, box("DONE")) + rec(3, box("QUIT"), 2) + rec(3, box("DONE")) + cue(3) +
          rec(2, asgn(9, 3, 9, 9, 10)) + cue() + rec(3, asgn(13, 2, 16, 2, 14)) +
          rec(0, box("WHO ", 1, 3, "ALDRIC", "BRENNA", "CORWIN"), 5) + rec(2, box("DONE"), 30))
    write("net_game", "host_4_all", host_setup(4) +
          rec(2, box("DONE")) + rec(3, asgn(16, 4, 12, 9, 20)) + rec(3, box("DONE")) +
          rec(4, asgn(2, 16, 2, 10, 10)) + rec(4, box("DONE")) + rec(1, box("DONE")) +
          rec(4, box("TALK", "ALL DONE"), 3) + rec(2, box("DONE"), 40) + rec(3, box("DONE")) +
          rec(4, box("DONE")) + lost(20))


def orders_screen_seeds():
    # The host's lord sends half of its army at (6, 6) to (6, 9), then ends its orders with CTRL.
    order = keys("left", wait=1) + keys(*["left"] * 2, *["up"] * 3, "space", "left", "left", "left", "left",
                                        "left", "space", "down", "down", "down", "space", "space")
    write("net_game", "host_2_screen_order", host_setup(2, True) + rec(2, asgn(16, 16, 12, 12, 10)) +
          order + keys("ctrl") + rec(2, box("DONE"), 3) + keys("ctrl", wait=30) + rec(2, box("DONE"), 30))
    # The host's lord chats, asks to quit and says no, then ends its orders.
    write("net_game", "host_3_screen_chat_quit", host_setup(3, True) + keys("a", "h", "enter") +
          rec(3, box("TALK", "HELLO")) + keys("esc", "n", "enter", "plus", "minus") + keys("ctrl") +
          rec(2, box("DONE")) + rec(3, box("DONE")) + keys("ctrl", wait=31) + rec(2, box("DONE"), 31))
    # A joined lord orders from its castle at (16, 16) during its turn, then the host resolves.
    joined = joined_setup(2, 2, True)
    sldr = box("SLDR", 1, 2, 2, 21, 3, 2, 16, 16, 22, 3, 0, 9, 9, 0, 0, 99)
    army = box("ARMY", 4, 14, 16, 2, 10, -1, 2, 7, 9, 1, 0, 0, 0)
    turn = rec(1, sldr) + rec(1, box("ARST")) + rec(1, army) + rec(1, box("MOVE"))
    # Keys typed before the screen opens are dropped with the buffer: the first waits a poll.
    order = keys("right", wait=1) + keys(*["right"] * 6, *["down"] * 7, "space", "right", "space", *["up"] * 4,
                                         "space", "space")
    write("net_game", "joined_2_screen_order", joined + turn + order + keys("ctrl") + cue() +
          rec(1, box("DONE", 2)) + rec(1, box("WTCH")) + rec(1, box("ARMY", 4, 15, 16, 2, 0, 0, 0)) +
          rec(1, box("ADED", 9)) + rec(1, box("MOVE"), 2) + keys("esc", "y"))


def record_joined_seeds(program):
    """Plays each host seed and keeps what lord 2 receives as a joined machine's seed."""
    folder = os.path.join(CORPUS, "net_game")
    for name in sorted(os.listdir(folder)):
        if not name.startswith("host_"):
            continue
        with tempfile.NamedTemporaryFile(delete=False) as out:
            target = out.name
        env = dict(os.environ, FUZZ_RECORD=target)
        subprocess.run([program, os.path.join(folder, name)], env=env, check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        with open(target, "rb") as f:
            data = f.read()
        os.unlink(target)
        write("net_game", "joined_from_" + name[len("host_"):], data)
    # A joined machine's own oddities: a roster while playing, a talk from itself.
    write("net_game", "joined_roster_again", bytes([0 | (1 << 1)]) +
          rec(1, box("MOVE")) + rec(0, box("WHO ", 3, 3, "A", "B", "C")) + rec(1, box("TALK", 3, "MINE")) +
          rec(1, box("WTCH")) + rec(1, box("FITE", 9, 9, 1, 25, 0, 8)) + rec(1, box("FITO", 0)) +
          rec(1, box("ADED", 1)) + rec(1, box("MOVE")))


# --- lobby_server: ops ----------------------------------------------------------

def op(peer, kind, arg=0):
    return bytes([peer | (kind << 2) | (arg << 5)])


def connect(peer, channels=5):
    return op(peer, 0, 0 if channels == 5 else channels + 3)


def send(peer, packet, channel=0):
    if len(packet) < 256:
        return op(peer, 3, channel) + bytes([len(packet)]) + packet
    return op(peer, 7, channel) + struct.pack(">H", len(packet)) + packet


def wait(units):
    return op(0, 2) + bytes([units])


def leave(peer):
    return op(peer, 1)


def enter(peer, name):
    return connect(peer) + send(peer, raw("AUTH", name)) + send(peer, raw("LIST"))


def quiet(peer):
    return op(peer, 1, 1)


def lobby_server_seeds():
    chat = enter(0, "Ann") + enter(1, "bo") + send(0, box("TALK", "hello")) + send(1, box("HELP")) + \
        send(1, box("GLST")) + send(0, box("TALK", "again")) + leave(1) + send(0, box("TALK", "gone?"))
    write("lobby_server", "chat", chat)
    game2 = enter(0, "Ann") + enter(1, "bo") + send(0, box("CREA", 2)) + send(1, box("GLST")) + \
        send(1, box("PLAY", "Ann")) + send(0, box("WHO ")) + send(1, box("WHO ")) + \
        send(0, box("MOVE"), 1) + send(0, box("SLDR", 2, 16, 16, 22, 3, 99), 2) + \
        send(1, box("ASGN", 16, 16, 12, 12, 10), 1) + send(1, box("DONE"), 1) + \
        send(0, box("DONE", 2), 1) + send(1, box("TALK", "hi host"), 1) + leave(1) + leave(0)
    write("lobby_server", "game_2", game2)
    # The host's messages sent before a joined machine asked for its roster wait for it.
    early = enter(0, "Ann") + enter(1, "bo") + send(0, box("CREA", 2)) + send(1, box("PLAY", "ann")) + \
        send(0, box("WHO ")) + send(0, map_message([(1, 2, 2), (2, 16, 16)]), 1) + send(0, box("MOVE"), 1) + \
        wait(4) + send(1, box("WHO ")) + send(1, box("DONE"), 1) + leave(0) + send(1, box("DONE"), 1)
    write("lobby_server", "game_held", early)
    game3 = enter(0, "Ann") + enter(1, "bo") + enter(2, "cy") + send(0, box("CREA", 3)) + \
        send(1, box("PLAY", "Ann")) + send(2, box("GLST")) + send(2, box("PLAY", "Ann")) + \
        b"".join(send(p, box("WHO ")) for p in range(3)) + send(0, box("ARST"), 3) + \
        send(0, box("ARMY", 5, 6, 6, 1, 0, 0, 0), 3) + send(2, box("DONE"), 1) + send(1, box("QUIT"), 1) + \
        send(0, box("PONG", 3), 1) + leave(2) + send(0, box("MOVE"), 1) + leave(0)
    write("lobby_server", "game_3", game3)
    refused = connect(0) + send(0, raw("AUTH", "toolongname")) + connect(1) + send(1, raw("AUTH", "")) + \
        enter(2, "Ann") + connect(3) + send(3, raw("AUTH", "ann")) + wait(120) + send(3, box("TALK", "x")) + \
        connect(0, 3) + wait(255) + wait(255)
    write("lobby_server", "refused", refused)
    requests = enter(0, "Ann") + send(0, box("CREA", 5)) + send(0, box("CREA", 2)) + send(0, box("CREA", 2)) + \
        send(0, box("PLAY", "nobody")) + send(0, box("PLAY", "")) + send(0, raw("AUTH", "again")) + \
        send(0, box("TALK", "x"), 1) + b"".join(send(0, box("TALK", "flood %d" % i)) for i in range(8)) + \
        send(0, box("GLST")) + enter(1, "bo") + send(1, box("CREA", 4)) + send(1, box("GLST")) + leave(0)
    write("lobby_server", "requests", requests)
    # Peers 0 to 2 share an address with room for two names and one game; peer 3 has its own.
    limits = enter(0, "Ann") + enter(1, "bo") + enter(2, "cy") + enter(3, "dee") + send(0, box("CREA", 2)) + \
        send(1, box("CREA", 2)) + send(3, box("CREA", 2)) + leave(0) + send(1, box("CREA", 2)) + enter(2, "cy") + \
        send(2, box("PLAY", "bo"))
    write("lobby_server", "address_limits", limits)
    # A holder silent past 5 s loses its name; one asked for while it still answers keeps it.
    let_go = enter(0, "Ann") + enter(3, "dee") + quiet(0) + connect(1) + send(1, raw("AUTH", "ann")) + \
        wait(40) + send(3, box("TALK", "x")) + wait(40) + send(1, box("TALK", "back")) + connect(2) + \
        send(2, raw("AUTH", "DEE")) + wait(20)
    write("lobby_server", "holder_let_go", let_go)
    # Lord 2 never asks for its roster: its hold fills and it goes, while lord 3 gets everything.
    overflow = enter(0, "Ann") + enter(1, "bo") + enter(3, "cy") + send(0, box("CREA", 3)) + \
        send(1, box("PLAY", "Ann")) + send(3, box("PLAY", "Ann")) + send(0, box("WHO ")) + send(3, box("WHO ")) + \
        b"".join(send(0, box("MOVE"), 1) for _ in range(1030)) + send(3, box("DONE"), 1)
    write("lobby_server", "hold_overflow", overflow)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--record-with", help="the net_game fuzzer or replay program, to record joined seeds")
    args = parser.parse_args()
    packetbox_seeds()
    lobby_client_seeds()
    net_game_seeds()
    orders_screen_seeds()
    lobby_server_seeds()
    if args.record_with:
        record_joined_seeds(args.record_with)


if __name__ == "__main__":
    main()
