// A payment through the ZELKA proxy that is never charged twice, with java.net.http (Java 11 or later):
//   java Pay.java BASE_URL NUMERO IMPORTE [KEY]     e.g. java Pay.java http://127.0.0.1:2704 F-0001 12.50
// One fresh Idempotency-Key per intended payment; KEY sends again one that the till kept from an
// earlier try. Exit status: 0 answered, 1 refused, 2 outcome unknown (check the terminal), 3 no final
// answer after TRIES tries (send it again later with the same key).
import java.io.IOException;
import java.net.URI;
import java.net.URLEncoder;
import java.net.http.HttpClient;
import java.net.http.HttpRequest;
import java.net.http.HttpResponse;
import java.nio.charset.StandardCharsets;
import java.time.Duration;
import java.util.Set;
import java.util.UUID;
import java.util.regex.Matcher;
import java.util.regex.Pattern;

public class Pay {
    // Longer than a customer may stay at the PIN pad.
    static final Duration TIMEOUT = Duration.ofMinutes(5);
    static final int TRIES = 100;
    static final long PAUSE_MS = 2000;
    // Answers after which the same request, with the same key, is sent again after a pause: this
    // payment still at the PIN pad (409 ... en curso), another operation at the terminal (429), the
    // journal not readable or writable yet, or no room for the request (503).
    static final Set<Integer> SEND_AGAIN = Set.of(409, 429, 503);
    static final Pattern ESTADO = Pattern.compile("\"estado\"\\s*:\\s*\"([^\"]*)\"");
    static final HttpClient CLIENT = HttpClient.newBuilder().version(HttpClient.Version.HTTP_1_1)
            .connectTimeout(Duration.ofSeconds(5)).build();

    public static void main(String[] args) throws InterruptedException {
        String key = args.length > 3 ? args[3] : UUID.randomUUID().toString();
        System.out.println("Idempotency-Key: " + key);
        System.exit(pay(args[0].replaceAll("/+$", ""), args[1], args[2], key));
    }

    static int pay(String base, String numero, String importe, String key) throws InterruptedException {
        // The same bytes on every try: the key sent with another body is refused (422).
        String body = "{\"importe\": " + json(importe) + ", \"numero\": " + json(numero) + "}";
        HttpRequest request = HttpRequest.newBuilder(URI.create(base + "/ZELKA/Pago")).timeout(TIMEOUT)
                .header("Idempotency-Key", key).header("Content-Type", "application/json")
                .POST(HttpRequest.BodyPublishers.ofString(body)).build();
        for (int tries = 0; tries < TRIES; ++tries) {
            HttpResponse<byte[]> answer;
            try {
                answer = CLIENT.send(request, HttpResponse.BodyHandlers.ofByteArray());
            } catch (IOException lost) {
                // Sending it again is safe in every case: the program answers a known key without
                // calling the terminal. One cut off or whose call failed is for the terminal to tell.
                System.out.println("lost answer (" + lost.getClass().getSimpleName() + ")");
                String estado = lookup(base, key);
                System.out.println("lookup: " + (estado == null ? "no answer" : estado));
                if ("interrumpida".equals(estado) || "desconocido".equals(estado)) return 2;
                if (!"terminada".equals(estado) && !"not found".equals(estado)) Thread.sleep(PAUSE_MS);
                continue;
            }
            if (answer.statusCode() == 200) {
                answer.headers().firstValue("Idempotency-Replayed")
                        .ifPresent(replayed -> System.out.println("Idempotency-Replayed: " + replayed));
                System.out.println(new String(answer.body(), StandardCharsets.UTF_16LE));
                return 0;
            }
            String text = new String(answer.body(), StandardCharsets.UTF_8);
            System.out.println(answer.statusCode() + " " + text);
            if (answer.statusCode() == 409 && text.contains("interrumpida")) return 2;
            if (!SEND_AGAIN.contains(answer.statusCode())) return 1;
            Thread.sleep(PAUSE_MS);
        }
        System.out.println("no final answer after " + TRIES + " tries: send it again later with the same key");
        return 3;
    }

    // What became of the payment with this key: its estado, "not found" (it never arrived) or null.
    static String lookup(String base, String key) throws InterruptedException {
        URI uri = URI.create(base + "/ZELKA/Operacion?clave=" + URLEncoder.encode(key, StandardCharsets.UTF_8));
        try {
            HttpResponse<String> found = CLIENT.send(HttpRequest.newBuilder(uri).timeout(Duration.ofSeconds(10)).build(),
                    HttpResponse.BodyHandlers.ofString(StandardCharsets.UTF_8));
            Matcher estado = ESTADO.matcher(found.body());
            return estado.find() ? estado.group(1) : "not found";
        } catch (IOException unreachable) {
            return null;
        }
    }

    static String json(String text) {
        Matcher special = Pattern.compile("[\\\\\"\\x00-\\x1f]").matcher(text);
        return "\"" + special.replaceAll(c -> String.format("\\\\u%04x", (int) c.group().charAt(0))) + "\"";
    }
}
