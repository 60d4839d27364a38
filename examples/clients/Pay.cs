// A payment through the ZELKA proxy that is never charged twice, with HttpClient (.NET Framework 4.5
// or later, Mono):
//   mcs -r:System.Net.Http.dll Pay.cs && mono Pay.exe BASE_URL NUMERO IMPORTE [KEY]
// One fresh Idempotency-Key per intended payment; KEY sends again one that the till kept from an
// earlier try. Exit status: 0 answered, 1 refused, 2 outcome unknown (check the terminal), 3 no final
// answer after Tries tries (send it again later with the same key).
using System;
using System.Linq;
using System.Net;
using System.Net.Http;
using System.Text;
using System.Text.RegularExpressions;
using System.Threading;
using System.Threading.Tasks;

static class Pay
{
    // HttpClient gives up after 100 s by default: wait longer than a customer may stay at the PIN pad.
    static readonly HttpClient Client = new HttpClient { Timeout = TimeSpan.FromMinutes(5) };
    const int Tries = 100;
    const int PauseMs = 2000;
    // Answers after which the same request, with the same key, is sent again after a pause: this
    // payment still at the PIN pad (409 ... en curso), another operation at the terminal (429), the
    // journal not readable or writable yet, or no room for the request (503).
    static readonly int[] SendAgain = { 409, 429, 503 };

    static int Main(string[] args)
    {
        string key = args.Length > 3 ? args[3] : Guid.NewGuid().ToString();
        Console.WriteLine("Idempotency-Key: " + key);
        return Send(args[0].TrimEnd('/'), args[1], args[2], key);
    }

    static int Send(string baseUrl, string numero, string importe, string key)
    {
        // The same bytes on every try: the key sent with another body is refused (422).
        string body = "{\"importe\": " + Json(importe) + ", \"numero\": " + Json(numero) + "}";
        for (int tries = 0; tries < Tries; ++tries)
        {
            HttpResponseMessage answer;
            byte[] bytes;
            try
            {
                var request = new HttpRequestMessage(HttpMethod.Post, baseUrl + "/ZELKA/Pago")
                {
                    Content = new StringContent(body, Encoding.UTF8, "application/json")
                };
                request.Headers.Add("Idempotency-Key", key);
                answer = Client.SendAsync(request).GetAwaiter().GetResult();
                bytes = answer.Content.ReadAsByteArrayAsync().GetAwaiter().GetResult();
            }
            catch (Exception lost) when (lost is HttpRequestException || lost is TaskCanceledException)
            {
                // Sending it again is safe in every case: the program answers a known key without
                // calling the terminal. One cut off or whose call failed is for the terminal to tell.
                Console.WriteLine("lost answer (" + lost.GetType().Name + ")");
                string estado = Lookup(baseUrl, key);
                Console.WriteLine("lookup: " + (estado ?? "no answer"));
                if (estado == "interrumpida" || estado == "desconocido") return 2;
                if (estado != "terminada" && estado != "not found") Thread.Sleep(PauseMs);
                continue;
            }
            if (answer.StatusCode == HttpStatusCode.OK)
            {
                if (answer.Headers.TryGetValues("Idempotency-Replayed", out var replayed))
                    Console.WriteLine("Idempotency-Replayed: " + replayed.First());
                Console.WriteLine(Encoding.Unicode.GetString(bytes));  // UTF-16LE
                return 0;
            }
            string text = Encoding.UTF8.GetString(bytes);
            Console.WriteLine((int)answer.StatusCode + " " + text);
            if (answer.StatusCode == HttpStatusCode.Conflict && text.Contains("interrumpida")) return 2;
            if (!SendAgain.Contains((int)answer.StatusCode)) return 1;
            Thread.Sleep(PauseMs);
        }
        Console.WriteLine("no final answer after " + Tries + " tries: send it again later with the same key");
        return 3;
    }

    // What became of the payment with this key: its estado, "not found" (it never arrived) or null.
    static string Lookup(string baseUrl, string key)
    {
        string url = baseUrl + "/ZELKA/Operacion?clave=" + Uri.EscapeDataString(key);
        try
        {
            var found = Client.GetAsync(url, new CancellationTokenSource(10000).Token).GetAwaiter().GetResult();
            Match estado = Regex.Match(found.Content.ReadAsStringAsync().GetAwaiter().GetResult(),
                                       "\"estado\"\\s*:\\s*\"([^\"]*)\"");
            return estado.Success ? estado.Groups[1].Value : "not found";
        }
        catch (Exception unreachable) when (unreachable is HttpRequestException || unreachable is TaskCanceledException)
        {
            return null;
        }
    }

    static string Json(string text)
    {
        return "\"" + Regex.Replace(text, "[\\\\\"\\x00-\\x1f]", c => string.Format("\\u{0:x4}", (int)c.Value[0])) + "\"";
    }
}
