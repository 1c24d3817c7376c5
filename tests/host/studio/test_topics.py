"""Topics, names, addresses and messages: what is taken, and what is not."""

import os
import unittest
from unittest import mock

from lumatie_host.studio import address, messages, topics
from lumatie_host.studio.problems import NotAName

PICTURE = {
    "v": 1,
    "n": 17,
    "time": "2026-11-22T05:40:48.123Z",
    "kind": "picture",
    "file": "a.JPG",
    "size": 3,
    "sha256": "0" * 64,
    "shot": 1,
    "origin": "host",
    "format": "JPEG",
}


class Topics(unittest.TestCase):
    def test_a_stations_topics_are_those_that_are_agreed_on(self):
        branch = topics.Branch("pta", "7")
        self.assertEqual(branch.state, "lumatie/1/pta/7/state")
        self.assertEqual(branch.settings, "lumatie/1/pta/7/settings")
        self.assertEqual(branch.event("picture"), "lumatie/1/pta/7/event/picture")
        self.assertEqual(branch.command("shoot"), "lumatie/1/pta/7/cmd/shoot")

    def test_the_parts_of_a_topic_are_read_back(self):
        read = topics.parse("lumatie/1/pta/7/cmd/shoot")
        self.assertEqual(read, topics.Topic("pta", "7", "cmd", "shoot"))
        for other in ("lumatie/2/pta/7/state", "lumatie/1/pta/7", "x", "lumatie/1/pta/7/cmd/",
                      "lumatie/1/pta/7/state/x", "lumatie/1/pta/7/other", ""):  # fmt: skip
            with self.subTest(topic=other):
                self.assertIsNone(topics.parse(other))

    def test_names_that_would_lead_elsewhere_are_rejected(self):
        for name in ("", "a/b", "+", "#", "$SYS", "..", ".lumatie", "a\0", "a\\b", "a ", "con",
                     "LPT1.x", "x" * 61, "\ud800", "a\nb", "a:b"):  # fmt: skip
            with self.subTest(name=name), self.assertRaises(NotAName):
                topics.check_name("station", name)
        for name in ("7", "Station 7", "groß-1", "a.b_c"):
            self.assertEqual(topics.check_name("station", name), name)

    def test_an_answer_goes_to_no_topic_that_others_take_for_something_else(self):
        own = topics.Branch("pta", "7")
        for topic in ("lumatie/1/pta/8/cmd/shoot", "lumatie/1/pta/7/event/picture",
                      "lumatie/1/pta/7/state", "lumatie/1/pta/8/reply/x", "$SYS/x", "a/#", "a+",
                      "", "a\0"):  # fmt: skip
            with self.subTest(topic=topic):
                self.assertFalse(topics.may_answer_to(topic, own))

    def test_an_answer_goes_to_any_other_topic(self):
        own = topics.Branch("pta", "7")
        for topic in ("lumatie/1/pta/7/reply/x", "somebody/else", "lumatie/answers/x",
                      "lumatie/1/pta/desk/answers/x", "lumatie/2/pta/7/state"):  # fmt: skip
            with self.subTest(topic=topic):
                self.assertTrue(topics.may_answer_to(topic, own))


class Addresses(unittest.TestCase):
    def test_an_address_is_read_with_its_name_and_password(self):
        read = address.parse("mqtt://7:a%40b@desk:1884")
        self.assertEqual(
            (read.host, read.port, read.user, read.password), ("desk", 1884, "7", "a@b")
        )
        self.assertEqual(address.parse("mqtt://desk").port, 1883)
        secure = address.parse("mqtts://desk?ca=/x/ca.crt")
        self.assertEqual((secure.port, secure.authorities), (8883, "/x/ca.crt"))

    def test_the_password_of_the_environment_is_taken_as_it_is(self):
        with mock.patch.dict(os.environ, {address.PASSWORD_VARIABLE: "50%25a%41@"}):
            self.assertEqual(address.parse("mqtt://7@desk").password, "50%25a%41@")
            self.assertEqual(address.parse("mqtt://7:a%40b@desk").password, "a@b")
            self.assertEqual(address.parse("mqtt://7:@desk").password, "")
            self.assertIsNone(address.parse("mqtt://desk").password)

    def test_what_is_no_address_is_said_without_its_password(self):
        for text in ("", "desk", "http://desk", "mqtt://", "mqtt://u:secret@desk:99999",
                     "mqtt://u:secret@desk/x", "mqtt://u:secret@desk?ca=x", "mqtts://d?x=1",
                     "mqtt://u:secret@desk:port"):  # fmt: skip
            with self.subTest(text=text), self.assertRaises(ValueError) as raised:
                address.parse(text)
            self.assertNotIn("secret", str(raised.exception))

    def test_the_password_is_in_no_text_of_the_address(self):
        read = address.parse("mqtt://7:secret@desk")
        self.assertNotIn("secret", repr(read) + str(read))


class Messages(unittest.TestCase):
    def test_rubbish_is_told_from_a_message(self):
        for payload in (b"", b"x", b"[]", b"1", b"\xff", b'{"a":NaN}', b'{"a":1e999}',
                        b"{" * 100000, b"[" * 100000, b"0" * (messages.LONGEST + 1)):  # fmt: skip
            with self.subTest(payload=payload[:20]), self.assertRaises(messages.Rubbish):
                messages.decode(payload)

    def test_a_record_is_checked_before_it_is_taken(self):
        self.assertEqual(messages.check_record(PICTURE, "picture"), 17)
        for changes in ({"n": 0}, {"n": "1"}, {"n": True}, {"v": 2}, {"kind": "dance"}, {"time": 5},
                        {"kind": "shot"}):  # fmt: skip
            with self.subTest(changes=changes), self.assertRaises(messages.Rubbish):
                messages.check_record({**PICTURE, **changes}, "picture")

    def test_a_picture_that_cannot_be_verified_is_none(self):
        messages.check_picture(PICTURE)
        for changes in ({"size": -1}, {"size": "3"}, {"sha256": "0"}, {"sha256": "../" + "0" * 61},
                        {"sha256": 5}, {"file": ""}, {"file": 5}, {"shot": "1"}):  # fmt: skip
            with self.subTest(changes=changes), self.assertRaises(messages.Rubbish):
                messages.check_picture({**PICTURE, **changes})


if __name__ == "__main__":
    unittest.main()
