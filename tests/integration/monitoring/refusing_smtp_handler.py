# An SMTP handler for the mail tests: prints every message it accepts, as aiosmtpd's debugging
# handler does, refuses recipients whose address begins with "refused" for good and puts off
# those beginning with "busy" at their first two attempts.
from aiosmtpd.handlers import Debugging


class Refusing(Debugging):
    def __init__(self, stream=None):
        super().__init__(stream)
        self.attempts = {}

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if address.startswith("refused"):
            return "550 5.1.1 Mailbox unavailable"
        if address.startswith("busy"):
            seen = self.attempts.get(address, 0)
            self.attempts[address] = seen + 1
            if seen < 2:
                return "451 4.3.0 Try again later"
        envelope.rcpt_tos.append(address)
        return "250 OK"
