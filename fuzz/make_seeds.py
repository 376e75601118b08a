#!/usr/bin/env python3
"""Writes the seed inputs of the fuzz targets into fuzz/corpus/<target>/.

Each seed follows the input layout that its harness header describes (the
choice bytes first). Run it again after changing a layout; the seeds are
small and kept in git.
"""
import os

HERE = os.path.dirname(os.path.abspath(__file__))
SOH, CR = 1, 13


def tochar(x):
    return (x & 0xFF) + 32


def check(body):
    s = sum(body) & 0xFF
    return (s + ((s & 0xC0) >> 6)) & 0x3F


def frame(ptype, seq, data=b""):
    body = bytes([tochar(len(data) + 3), tochar(seq), ord(ptype)]) + data
    return bytes([SOH]) + body + bytes([tochar(check(body)), CR])


def crc16(body):
    """Kermit's CRC-16: CCITT, bits taken low first, starting from 0."""
    crc = 0
    for byte in body:
        crc ^= byte
        for _ in range(8):
            crc = (crc >> 1) ^ 0x8408 if crc & 1 else crc >> 1
    return crc


def frame3(ptype, seq, data=b""):
    """A packet with block check 3, the three-character CRC."""
    body = bytes([tochar(len(data) + 5), tochar(seq), ord(ptype)]) + data
    crc = crc16(body)
    return bytes([SOH]) + body + bytes([tochar((crc >> 12) & 0x0F), tochar((crc >> 6) & 0x3F),
                                        tochar(crc & 0x3F), CR])


def record(ptype, seq, data=b""):
    """A record of the framed mode of receive_file: type, number, length, data."""
    t = 0xFF if ptype is None else ord(ptype)
    return bytes([t, seq, len(data)]) + data


MODEL_100_INIT = b"~* @-#Y"
C_KERMIT_INIT = b"~& @-#Y3~^>J)0___"
# The same asking for block check 1, so that framed records of check 1 reach
# the states after its Send-Init; it announces attribute packets too.
C_KERMIT_CHECK_ONE = b"~& @-#Y1~^>J)0___"
HEADER = b"D" + bytes(tochar(d) for d in (0, 0, 0, 12)) + b"HELLO  DO"


def receive_packet():
    return {
        "send_init": b"\x01" + frame("S", 0, MODEL_100_INIT),
        "data": b"\x01" + frame("D", 2, b"Hello, #M#Jworld&A"),
        "noise_then_packet": b"\x02xyz\r" + frame("Y", 5),
        "restart": b"\x01\x01#" + frame("F", 1, HEADER),
        "bad_check": b"\x01" + frame("D", 3, b"abc")[:-2] + b"!\r" + frame("Z", 4),
    }


def parse_file_header():
    return {
        "header": b"\x00\x5e\x20\x00" + HEADER,
        "quoted": b"\x00\x5e\x64\x02" + b"#M#J&#A##&&abc#",
        "own_prefixes": b"\x01!%\x10\x10\x00" + b"!M%A!!%%",
        "short": b"\x00\x05\x01\x00" + b"C#",
    }


def receive_file():
    transfer = (record("F", 1, HEADER) + record("D", 2, b"Hello world!")
                + record("Z", 3))
    raw = frame("F", 1, HEADER) + frame("D", 2, b"Hello world!") + frame("Z", 3)
    repeats = (record("S", 0, MODEL_100_INIT) + record("F", 1, HEADER) + record("F", 1, HEADER)
               + record("D", 2, b"#M#J&A") + record("D", 2, b"#M#J&A") + record(None, 0, b"\x01noise")
               + record("Z", 3) + record("B", 4))
    return {
        "framed": b"\x01\x07" + MODEL_100_INIT + transfer,
        "raw": b"\x00\x07" + MODEL_100_INIT + raw,
        "repeats": b"\x01\x07" + MODEL_100_INIT + repeats,
        "full_kermit": (b"\x01" + bytes([len(C_KERMIT_INIT)]) + C_KERMIT_INIT + transfer
                        + record("F", 4, HEADER) + record("D", 5, b"a\x02b") + record("Z", 6)
                        + record("B", 7)),
        # A full Kermit's plain names and attribute packets: a text, a binary
        # file of another length than it told, one over the buffer refused and
        # discarded, one with a length past its packet.
        "plain_names": (b"\x01" + bytes([len(C_KERMIT_CHECK_ONE)]) + C_KERMIT_CHECK_ONE
                        + record("F", 1, b"notes.txt") + record("A", 2, b"\"#AMJ1!5") + record("D", 3, b"ab#M#J")
                        + record("Z", 4) + record("F", 5, b"p.co") + record("A", 6, b"\"\"B81!9")
                        + record("D", 7, b"abc") + record("Z", 8) + record("F", 9, b"big.co")
                        + record("A", 10, b"1%29501") + record("Z", 11, b"D") + record("F", 12, b"x.do")
                        + record("A", 13, b"1%12") + record("B", 14)),
        "small_buffer": b"\x05\x06\x07" + MODEL_100_INIT + transfer,
        "store_fails": b"\x09\x07" + MODEL_100_INIT + transfer,
        "padding": b"\x01\x07" + b"~*\x23\x40\x2d#&" + transfer,
    }


def read_line_config():
    return {
        "modem": b"\x00'comment\r\n1\r\nATZ\r\n'dial\r\nATDT555'x\r\n*",
        "direct": b"\x009\r\nATZ\r\n*",
        "no_star": b"\x002\rAT",
        "close_fails": b"\x02" + b"3\rAT\r*",
    }


def term_load():
    definition = bytearray(512)
    definition[30], definition[31] = 25, 80
    for entry, key in enumerate((83, 71, 72, 80, 77, 75, 59, 60, 8, 13)):
        definition[34 + 2 * entry] = key
    text = (b"Hello\r\n" + bytes([241, 5, 10]) + b"at 5,10" + bytes([161]) + b"rev"
            + bytes([160, 139, 130, 133, 138, 242, 24]) + b"bottom" + bytes([255, 200, 128, 129])
            + b"\x07\x08\x0a" * 3)
    return {
        "loaded": b"\x00\x10" + bytes(definition) + b"\x02\x00\x3b\x08\x0e\x19\x50" + text,
        "forty_columns": b"\x01\x10" + bytes(definition) + b"\x00\x19\x28" + text,
        "short_file": b"\x00\x05" + bytes(160) + b"\x00\x19\x50" + text,
        "no_name": b"\x02\x00\x00\x10\x20" + text,
    }


def export_visicalc():
    X, K = 0xEE, 0x80
    records = bytes([
        0x01, 0x01, 0x09, *b"TITLE", X,
        0x02, 0x01, K, 0x00, X, *b"12.5", 0x0D, X,
        0x03, 0x01, K, 0x01, *([X] * 9), 0x20, 0x0B, 0x01, 0x01, 0x02, 0x01, 0x29, 0x0D, X,
        0x04, 0x01, K, 0x01, *([X] * 9), 0x0A, 0x01, 0x01, 0x14, *b"2", 0x0D, X,
        0x05, 0x02, K, 0x01, *([X] * 9), 0x2A, 0x01, 0x02, 0x2D, 0x01, 0x01, 0x02, 0x03, 0x01, 0x29, 0x0D, X,
        0x06, 0x02, K, 0x01, *([X] * 9), 0x20, 0x0A, *b"7,", 0x03, 0x04, 0x29, 0x0D, X,
        0x0C, 0x1B, 0x05, *b"A", X,
        0xFF,
    ])
    return {
        "worked_example": b"\x00" + records,
        "whole_file": b"\x08" + bytes(157) + records,
        "cut_short": b"\x00" + records[:30],
        "short_write": b"\x32" + records,
        "long_label": b"\x00" + bytes([0x07, 0x03, 0x7F]) + b"L" * 123 + b"\x00\xff",
    }


def load_directory_file():
    def directory(length, names, slots=19):
        table = b""
        for slot in range(slots):
            name = names[slot] if slot < len(names) else b""
            table += name.ljust(9, b" ") + b"\r\n"
        return bytes([length & 0xFF, length >> 8]) + table

    names = [b"HELLO  DO", b"", b"PROG   BA", b"SUB    DI"]
    return {
        "whole": b"\x00HELLO  DO" + directory(209, names),
        "short_file": b"\x00PROG   BA" + directory(209, names, slots=3)[:40],
        "long_word": b"\x04NEW    DO" + directory(0xFFFF, names),
        "short_word": b"\x00PROG   BA" + directory(30, names),
        "sub_directory": b"\x38HELLO  DO" + directory(209, [b"X" * 9] * 19),
        "missing": b"\x05HELLO  DO",
        "one_byte": b"\x00HELLO  DO\x07",
    }


def key_decoder():
    keys = b"\x1b[A\x1bOP\x1b[21~\x1b[1;5C\x1b[[A\x1bx\x1b\x1b[3~"
    return {
        "arrows_and_keys": b"\x10" + keys,
        "in_pieces": b"\x00" + keys,
        "plain": b"\x2f" + b"+1234 abc\r\x7f\x03",
        "huge_number": b"\x1f" + b"\x1b[99999999999~\x1b[4294967299~",
        "lone_escapes": b"\x20" + b"\x1b" + b"\x1b[" + b"\x1b[1",
        "utf8": b"\x1f" + "\u00f4\u20ac\U0001f600".encode() + b"\xc3\x80\xff4",
    }


def serve_request():
    def req(ptype, seq, data=b""):
        return record(ptype, seq, data)

    dialogue = req("G", 0, b"D") + req("Y", 0, MODEL_100_INIT) + req("Y", 1) + req("Y", 2) + req("Y", 3)
    save = (req("S", 0, MODEL_100_INIT) + req("F", 1, HEADER) + req("D", 2, b"Hello world!")
            + req("Z", 3) + req("Z", 3) + req("B", 4))
    load = (req("R", 0, b"HELLO.DO") + req("Y", 0, MODEL_100_INIT) + req("Y", 1) + req("Y", 2)
            + req("Y", 3) + req("Y", 4))
    others = (req("G", 5, b"SHELLO.DO") + req("G", 6, b"EPROG.BA") + req("G", 7, b"TSUB.SD")
              + req("G", 8, b"SINNER.DO") + req("G", 9, b"ENOPE.DO") + req("G", 10, b"X") + req("Q", 11)
              + req("G", 12, b"T") + req("G", 13, b"TNEW.SD") + req("G", 14, b"D"))
    return {
        "directory": b"\x06" + dialogue,
        "save": b"\x02" + save,
        "save_v1_full": b"\x07" + save,
        "load": b"\x06" + load,
        "others": b"\x06" + others,
        "create_fails": b"\x16" + save,
        "raw": b"\x04" + frame("G", 0, b"D") + frame("Y", 0, MODEL_100_INIT) + b"noise\r",
        # A full Kermit: its Init-Info, a load and a save under check 3,
        # each ended by a break; the packets of check 1 go as they are.
        "full_kermit": (b"\x46" + req("I", 0, C_KERMIT_INIT) + req(None, 0, frame("R", 0, b"HELLO.DO"))
                        + req(None, 0, frame("Y", 0, C_KERMIT_INIT)) + req("Y", 1) + req("Y", 2)
                        + req("Y", 3) + req("Y", 4) + req(None, 0, frame("B", 5))
                        + req("S", 0, C_KERMIT_INIT) + req("F", 1, HEADER) + req("D", 2, b"Hello\x05")
                        + req("Z", 3) + req("B", 4) + req(None, 0, frame3("D", 5, b"late"))),
        # A full Kermit's requests (bit 7: each generic and load record after
        # its Init-Info, a generic record's name as a length-prefixed field):
        # every REMOTE command, patterns and lists, and a save of plain names
        # with attribute packets.
        "full_kermit_commands": (b"\x86" + req("G", 0, b"D") + req("Y", 0, C_KERMIT_CHECK_ONE) + req("Y", 1)
                                 + req("Y", 2) + req("Y", 3) + req("Y", 4) + req("G", 0, b"D*.DO")
                                 + req("G", 0, b"EHELLO.DO") + req("G", 0, b"Cwork.sd") + req("G", 0, b"C")
                                 + req("G", 0, b"U") + req("G", 0, b"TPROG.BA") + req("G", 0, b"Tinner.do")
                                 + req("G", 0, b"H") + req("G", 0, b"F") + req("G", 0, b"L") + req("G", 0, b"W")
                                 + req("R", 0, b"*.DO") + req("Y", 0, C_KERMIT_CHECK_ONE) + req("Y", 1)
                                 + req("Y", 2) + req("Y", 3) + req("R", 0, b"HELLO.DO PROG.BA NONE.DO")
                                 + req("R", 0, b"*.CO")),
        "full_kermit_save": (b"\x06" + req("S", 0, C_KERMIT_CHECK_ONE) + req("F", 1, b"notes.txt")
                             + req("A", 2, b".\"U1\"#AMJ1!3") + req("D", 3, b"ab#M#J") + req("Z", 4)
                             + req("F", 5, b"big.co") + req("A", 6, b"1%30000") + req("Z", 7, b"D")
                             + req("F", 8, b"my file.txt") + req("S", 0, C_KERMIT_CHECK_ONE)
                             + req("F", 1, b"D   ,X.DO     ") + req("D", 2, b"ab") + req("Z", 3)),
    }


def store_check():
    def store_file(pick, data):
        return bytes([pick, len(data) & 0xFF, len(data) >> 8]) + data

    def directory(entries):
        table = b"".join(name.ljust(9).encode() + b"\r\n" for name in entries)
        table += b"         \r\n" * (19 - len(entries))
        return b"\xd1\x00" + table  # length word 209

    hello = b"Hello, Model 100\r\n"
    # The pick of a data file: its directory's letter index plus 20 times its slot.
    whole = store_file(128, directory(["HELLO.DO"])) + store_file(0, bytes([len(hello), 0]) + hello)
    sub = (store_file(128, directory(["WORK.SD", "HELLO.DO"])) + store_file(20, bytes([len(hello), 0]) + hello)
           + store_file(129, directory(["NOTES.DO"])) + store_file(1, bytes([3, 0]) + b"abc"))
    return {
        "empty": b"\x00",
        "whole": b"\x03" + whole,
        "subdirectory": b"\x03" + sub,
        "cut_directory": b"\x00" + store_file(128, directory(["HELLO.DO"])[:100]),
        "orphan_and_short": b"\x00" + store_file(128, directory([])) + store_file(5, b"\x20\x00abc"),
    }


def telnet_line():
    IAC, WILL, DO, WONT, SB, SE = 255, 251, 253, 252, 250, 240
    opening = bytes([IAC, WILL, 0, IAC, DO, 0, IAC, WILL, 3, IAC, DO, 3, IAC, WILL, 1])
    packet = frame("G", 0, b"D")
    return {
        "raw_packet": b"\x00" + packet,
        "modem_opening": b"\x03" + opening + packet.replace(b"\r", b"\r\x00"),
        "doubled_ff": b"\x01" + bytes([IAC, IAC, 0xFF, 0xFF]) + packet,
        "subnegotiation": b"\x05" + bytes([IAC, SB, 24, 1, IAC, SE]) + packet + bytes([IAC, SB, 31]),
        "lone_iac": b"\x02" + packet + bytes([IAC]),
    }


def main():
    for target, seeds in [(f.__name__, f()) for f in (receive_packet, parse_file_header, receive_file,
                                                      read_line_config, term_load, export_visicalc,
                                                      load_directory_file, key_decoder, serve_request,
                                                      store_check, telnet_line)]:
        directory = os.path.join(HERE, "corpus", target)
        os.makedirs(directory, exist_ok=True)
        for name, data in seeds.items():
            with open(os.path.join(directory, name), "wb") as out:
                out.write(data)


if __name__ == "__main__":
    main()
