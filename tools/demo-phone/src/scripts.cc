// The demo phone's people and chats. The owner, Jonas Becker, is a German software developer
// living in a shared flat in London: a family group in German, a Sunday-league football team, the
// colleagues, the flatmates, the landlord, friends from Madrid, Lisbon, Tokyo and Kraków.
//
// Phone numbers are from the UK range set aside for drama (07700 900000 to 900999), so none of
// them belongs to anybody.
#include "content.h"

namespace demo_phone {

const std::vector<Person>& People() {
  static const std::vector<Person> people = {
      {"mama", "Mama", "Sabine", "Becker", "447700900101", "Familie ist alles ❤️"},
      {"papa", "Papa", "Michael", "Becker", "447700900102", "Hertha BSC 💙"},
      {"lena", "Lena 🌻", "Lena", "Becker", "447700900103", "Hey there! I am using WhatsApp."},
      {"tobias", "Tobi", "Tobias", "Becker", "447700900104", "Hamburg ⚓"},
      {"oma", "Oma Inge", "Inge", "Becker", "447700900105", "Verfügbar"},
      {"mia", "Mia Schneider", "Mia", "Schneider", "447700900106", "🌿"},
      {"jana", "Jana (Lenas Freundin)", "Jana", "Wolf", "447700900107", "Urlaubsreif"},
      {"lucia", "Lucía Fernández", "Lucía", "Fernández", "447700900108", "Madrid ✈️ London"},
      {"tom", "Tom Harris", "Tom", "Harris", "447700900109", "Busy"},
      {"ben", "Ben Carter", "Ben", "Carter", "447700900110", "Up the Rovers ⚽"},
      {"omar", "Omar Haddad", "Omar", "Haddad", "447700900111", "الحمد لله"},
      {"dave", "Coach Dave", "Dave", "Turner", "447700900112", "Hackney Rovers FC"},
      {"kwame", "Kwame Mensah", "Kwame", "Mensah", "447700900113", "Available"},
      {"liam", "Liam O'Connor", "Liam", "O'Connor", "447700900114", "Sláinte"},
      {"jamie", "Jamie Reid", "Jamie", "Reid", "447700900115", "At the gym"},
      {"sanjay", "Sanjay Gupta", "Sanjay", "Gupta", "447700900116", "Can't talk, WhatsApp only"},
      {"marco", "Marco Rossi", "Marco", "Rossi", "447700900117", "Forza Roma 💛❤️"},
      {"priya", "Priya Shah", "Priya", "Shah", "447700900118", "At work"},
      {"camille", "Camille Durand", "Camille", "Durand", "447700900119", "☕ + 💻"},
      {"wei", "Wei Zhang", "Wei", "Zhang", "447700900120", "Available"},
      {"hannah", "Hannah Lewis", "Hannah", "Lewis", "447700900121",
       "Hey there! I am using WhatsApp."},
      {"oliver", "Oliver Brooks", "Oliver", "Brooks", "447700900122", "In a meeting"},
      {"mark", "Mark Jenkins (Landlord)", "Mark", "Jenkins", "447700900123", "Jenkins Lettings"},
      {"kev", "Kev the Plumber", "Kevin", "Walsh", "447700900124",
       "Walsh Plumbing & Heating, 24/7 call-outs", true},
      {"rafael", "Rafael Costa", "Rafael", "Costa", "447700900125", "Bora! 🇧🇷"},
      {"ines", "Inês Carvalho", "Inês", "Carvalho", "447700900126", "Lisboa ☀️"},
      {"yuki", "Yuki Tanaka", "Yuki", "Tanaka", "447700900127", "🍜"},
      {"anna", "Anna Kowalska", "Anna", "Kowalska", "447700900128",
       "Wspinaczka to życie 🧗‍♀️"},
      {"sophie", "Sophie Müller", "Sophie", "Müller", "447700900129", "Available"},
      {"felix", "Felix Wagner", "Felix", "Wagner", "447700900130", "Bin im Garten"},
      {"julia", "Julia Weber", "Julia", "Weber", "447700900131", "Mama von zwei Wirbelwinden"},
      {"grace", "Grace Okafor", "Grace", "Okafor", "447700900132", "Reading 📖"},
      {"emily", "Emily Clarke", "Emily", "Clarke", "447700900133", "Available"},
      {"noura", "Noura Al-Sayed", "Noura", "Al-Sayed", "447700900134", "Busy"},
      {"pete", "Pete Wilson", "Pete", "Wilson", "447700900135", "Available"},
      {"margaret", "Margaret Hill", "Margaret", "Hill", "447700900136", "Available"},
      {"dental", "Albion Dental", "", "", "447700900137", "Your smile, our care", true},
  };
  return people;
}

namespace {

constexpr const char* kFamily = R"S(
--- morning
mama: Guten Morgen ihr Lieben ☀️ {Wie geht's euch?|Alles gut bei euch?|Schönen Sonntag euch!|Habt einen schönen Tag!}
papa: {Moin!|Morgen!|Guten Morgen 👋}
?: {Morgen 😴|Guten Morgen!|Moin moin}
me: {Morgen aus London 👋|Guten Morgen! ☕|Morgen! Hier regnet's 🌧️}
---
mama: [photo lake] {Heute am See|Herrlich heute am Wannsee|Sonntagsspaziergang|Der See ist heute spiegelglatt}
?: {WIE SCHÖN!!|Neid 😍|Traumhaft|Da will ich auch hin}
me: {Sieht super aus!|Schön! Ich vermisse den See|😍}
---
papa: [photo coffee] {Sonntagskaffee ☕|Kaffee und Kuchen 😋|Kaffeepause im Garten}
?: {Lecker!|Neid 😍|Hebt mir ein Stück auf!|Sieht gut aus}
mama: {Der Kuchen ist von Oma 😋|Käsekuchen nach Omas Rezept|Pflaumenkuchen, die ersten Pflaumen aus dem Garten|Apfelkuchen mit Sahne}
---
mama: [voice 9]
papa: {Mama meint, ihr sollt euch mal wieder melden 😄|Mama hat eine Sprachnachricht geschickt, ich hab nichts verstanden 😂}
me: {Mach ich heute Abend!|Ich ruf morgen an 📞|Versprochen 🙈}
---
oma: Hallo Kinder, wie geht es euch? Hier {regnet es seit Tagen|ist es so heiß|ist es schon richtig kalt|blühen endlich die Tulpen}. Liebe Grüße Oma
?: Hallo Oma! Uns geht's gut ❤️
me: {Hallo Oma! Hier regnet es 🙈 London eben|Hallo Oma! Alles gut hier, viel Arbeit|Liebe Grüße zurück Oma!}
---
me: Ich lande am {Freitag|Donnerstag|Samstag} um {18:40|21:15|13:05} in BER ✈️
papa: {Ich hol dich ab|Ich komme mit dem Auto}
mama: {Ich mache Rouladen 😊|Ich mache Kartoffelsalat|Ich freu mich so!}
me: ^ {😍 Danke!|❤️}
---
papa: Hat jemand {das Ladekabel vom Tablet|meine Lesebrille|den Autoschlüssel|die Fernbedienung} gesehen?
?: {Schublade im Flur|Liegt auf dem Küchentisch|Frag Mama 😄|Hast du auf dem Sofa geschaut?}
papa: {👍|Gefunden!|Danke}
---
mama: {Denkt an Sonntag, 14 Uhr!|Essen ist um 13 Uhr, bitte pünktlich 😉|Samstag grillen wir, wer kommt?}
?: {👍|Bin dabei|Wir kommen etwas später|Ich bringe Salat mit}
---
lena: [photo cat] {Minka hat wieder den Karton erobert|Minka schläft schon wieder|Wer kann da nein sagen?|Minka im Sonnenfleck}
?: {Süß!|😍|Die Minka!}
me: {😂😂|❤️|Die Königin 👑}
---
mama: [photo flowers] {Die Pfingstrosen blühen endlich 🌸|Aus dem Garten 🌷|Erster Strauß des Jahres|Die Rosen sind dieses Jahr so schön}
?: {Wunderschön!|😍|Hast du toll gemacht}
---
papa: Hertha hat {schon wieder verloren|endlich mal gewonnen|unentschieden gespielt} ⚽
?: {Wie immer 😅|Ich glaub's nicht!|Na immerhin}
me: {Nächste Saison wird alles besser 😂|Hauptsache Spaß|Ich hab's gesehen, Wahnsinn}
--- evening
lena: Schaut ihr heute {Tatort|das Spiel|den Film im Ersten}?
papa: {Natürlich|Klar|Nein, zu müde}
mama: {Mit Chips 🍿|Ich schlaf bestimmt wieder ein 😴}
---
papa: In Berlin sind es heute {32 Grad ☀️|minus 5 Grad ❄️|18 Grad und Sonne 🌤️}
me: London: {grau 🌧️|Regen, wie immer|überraschend sonnig 😎}
--- once
tobias: [photo pizza] Selbstgemacht 🍕
lena: Seit wann kannst du kochen? 😂
tobias: ^ Seit Mia es mir beigebracht hat
mama: Sieht lecker aus!
--- once
papa: Die Heizung im Keller macht wieder Geräusche
me: Hast du mal entlüftet?
papa: ^ Mache ich morgen
--- once
lena: Hat jemand Mamas Geburtstag auf dem Schirm? 🎂
tobias: ^ Ja! Ich dachte an einen Gutschein fürs Theater
me: Bin dabei, schick mir einfach den Betrag
lena: Perfekt, ich kümmere mich drum
--- once
oma: Ich habe jetzt auch WhatsApp Bilder gelernt!!
oma: [photo flowers]
lena: Super Oma!! 👏
me: Bravo Oma 😍
--- once
mama: Hat jemand Lust, nächsten Samstag mit zum Flohmarkt zu kommen?
oma: Ich bin zu alt dafür 😅
lena: Ich komm mit!
--- once
lena: [deleted]
lena: Falscher Chat 🙈
tobias: Jetzt wollen wir es wissen 😂
--- once
papa: Ich habe jetzt ein neues Handy. Ist das hier angekommen?
lena: ^ Ja Papa 😄
me: Angekommen 👍
--- 2023-04-09 10:30
mama: Frohe Ostern ihr Lieben 🐣🌷
oma: FROHE OSTERN
me: Frohe Ostern aus London 🐰
--- 2024-03-31 10:10
mama: [photo flowers] Frohe Ostern! 🐣
papa: Frohe Ostern!
me: Frohe Ostern 🐰 Nächstes Jahr bin ich dabei
--- 2023-11-11 19:20
tobias: Leute, ich hab eine Neuigkeit... Mia und ich heiraten! 💍
mama: WAS?! 😭😭 Wie schön!!!
lena: Endlich!!! 🥳
papa: Herzlichen Glückwunsch, mein Sohn!
me: Wahnsinn! Glückwunsch euch beiden ❤️
oma: Ich freue mich so!
--- 2023-12-24 17:30
mama: Frohe Weihnachten euch allen! 🎄❤️
papa: Frohe Weihnachten!
oma: FROHE WEIHNACHTEN
me: Frohe Weihnachten aus London 🎄 Ich vermisse euch!
lena: [photo tree] Unser Baum dieses Jahr
--- 2024-01-01 00:04
lena: Frohes neues Jahr!!! 🎆🥂
papa: Prost Neujahr!
me: Frohes Neues! 🎉
--- 2024-06-16 11:00
mama: [photo rings] Was für eine schöne Hochzeit gestern 😭❤️
lena: Ich bin immer noch ganz gerührt
me: Beste Hochzeit ever
tobias: Danke euch allen!! Ohne euch wäre das nichts geworden 🥰
--- 2024-12-24 18:05
mama: [photo tree] Frohe Weihnachten! Schade, dass du dieses Jahr erst später kommst 😘
me: ^ Frohe Weihnachten! Ich bin am 27. da 🎁
tobias: Frohe Weihnachten aus Hamburg 🎄
--- 2025-01-01 00:02
me: Frohes neues Jahr euch allen 🎆
mama: Dir auch mein Schatz! ❤️
oma: Gesundes neues Jahr!
)S";

constexpr const char* kRovers = R"S(
---
dave: Training {Tuesday|Thursday} {7pm|7:30pm} at Hackney Marshes. Who's in?
?: {In ✋|In|👍 in}
?: {In|Yes|In, might be 10 min late}
me: {In 👍|In|Can't this week 😩}
?: {Can't this week, work 😩|Out, still injured 🤕|Late but in|In}
dave: {Need at least 10 lads|Good numbers 💪|Bring bibs please|Bring a torch, the floodlights are dodgy 😅}
--- evening
dave: Sunday vs {Clapton Athletic|Leyton Vets|Stoke Newington FC|Dalston Dynamos|Victoria Park Rangers}\nKO {10:30|11:00|10:00}, meet 45 mins before\n{Bring both kits.|Home kit.|Away kit, it's their pitch.}
?: {👍|Let's go 💪|Ready}
?: {Who's got the nets?|Who's bringing the balls?|Who's got the first aid kit?}
me: ^ {I've got them|I'll bring it|On it}
---
dave: Full time: Rovers {2|3|4} – {1|0} 🎉 {Great shift lads|Proper team performance|Clean sheet, finally!}
?: {Yallaaa 🔥🔥|Get in!!|Buzzing}
?: What a finish from {Kwame|Marco|Liam|Sanjay} 🚀
?: {Pints?|Cat & Mutton?|Celebration pint?}
me: ^ {Always 🍻|On my way|Go on then}
---
dave: Lost {1–2|0–3|2–3|1–4} today. Heads up, we go again next week.
?: {Ref was shocking tbh|Unlucky lads|We'll bounce back}
?: {We just didn't turn up in the second half|Too many chances missed|Their keeper was unreal}
--- morning
?: [photo pitch] Pitch looking {good|muddy 😬|frozen 🥶|like a swamp} this morning
?: {Studs or blades?|Moulded or studs?}
dave: ^ {Studs|Studs, definitely|Blades are fine}
---
?: Anyone {got a lift|driving} to {Sunday's game|training tomorrow}?
?: ^ {I can take 3|I've got space for 2|I'll pick you up at 9:30}
?: {Cheers 🙏|Legend|Thanks mate}
--- evening
marco: Ragazzi, {stasera|domani} partita in TV? Pub?
liam: Speak English Marco 😂
marco: ^ {Tonight, match, pub. Better? 🍺|Match. Pub. Yes? 🍺}
?: {I'm in. Cat & Mutton?|Can't tonight|See you there}
---
dave: Game's off, {pitch is waterlogged 🌧️|council closed the pitches|the other team can't raise a side}
?: {Gutted|Back to bed then 😴|Nooo}
---
?: {Who left a shin pad in my bag? 😂|Someone took my water bottle 🤨|Found a boot in the changing room, anyone?}
?: {Mine, sorry|That's mine 🙈|Not guilty}
--- once
dave: Subs are due, £40 for the half season. Bank details in the group description 💷
?: Paid
me: Paid 👍
?: Will pay Friday
--- once
dave: Subs for the new season: £45, same account as always 💷
?: Paid ✅
me: Paid
--- once
kwame: Anyone got a spare pair of size 10 boots? Mine just split 😭
me: I've got an old pair of Predators you can have
kwame: ^ Legend 🙏
--- once
ben: [video goal] Last week's worldie 🎯
omar: 😂😂 deflection
ben: ^ Jealousy
?: Top bins
--- once
dave: [doc Rovers_Fixtures_2024-25.pdf] Fixtures for the new season
jamie: Cheers Dave
sanjay: First game away, typical
--- once
liam: Who's coming to the end of season do? 🍻
?: Me
me: Wouldn't miss it
--- 2023-03-22 21:15
omar: Ramadan Mubarak to those fasting 🌙 I'll still be at training but don't expect me to run 😅
liam: Ramadan Mubarak mate!
ben: You'll still outrun Jamie
jamie: ^ Oi
--- 2024-04-10 09:00
omar: Eid Mubarak everyone! عيد مبارك 🌙✨
dave: Eid Mubarak Omar!
me: Eid Mubarak! 🎉
--- 2023-09-03 09:12
dave: [system]
dave: Welcome Sanjay to the squad 👋
sanjay: Thanks lads, looking forward to it
--- 2024-05-19 16:40
dave: CHAMPIONS 🏆🏆🏆 What a season lads, proud of every one of you
?: 🏆🏆🏆
ben: [photo pitch] Champions 2023/24
me: Unreal. Best team I've ever played in ❤️
marco: Campioni!!! 🇮🇹
)S";

constexpr const char* kWork = R"S(
--- morning
priya: Standup moved to {10:15|10:30|11:00} today, sorry folks
?: 👍
me: {👍|Ok}
---
oliver: Reminder: {sprint review Thursday 3pm|retro at 4 today|quarterly planning next Monday, please bring ideas|all-hands at 2, in the big room}
?: {Thanks Oliver|👍|Noted}
---
camille: Is anyone else getting {502s from staging|timeouts on the dashboard|errors from the login service}?
wei: ^ Yes, looking into it
wei: Looks like the {cache|queue|ingress|certificate} {fell over|expired|ran out of memory}, {restarting|fixing now}
me: {Thanks Wei 🙏|Legend}
camille: Works now
---
me: [photo whiteboard] Whiteboard from today's {design session|planning|architecture review}
priya: ^ Thanks! Can you put it in the doc?
me: {Done|Will do after lunch}
---
oliver: Lunch? {Thai place|Burrito van|Dishoom|the Lebanese place} at {12:30|1}
?: {in|Yes!|Give me 5 min|Already ate, sorry}
?: {in 🙋|Yes please|Can't, meeting}
---
wei: Deploy {is green ✅|went out 🚀|rolled back, investigating}
?: {🚀|👏|Thanks Wei}
---
?: {I'm off sick today 🤒 Slack if urgent|Working from home today, plumber coming|Dentist this morning, in from 11}
?: {Get well soon!|No problem|👍}
---
?: Anyone on call this weekend want to swap? {I've got a wedding|Family visiting|I'm away}
me: ^ {I can take Saturday|I can do Sunday}
?: You're a star ⭐
---
oliver: Team drinks {Friday after work at The Old Fountain 🍻|Thursday, first round is on me 🍻}
?: {I'll be there|In!}
?: {Might be late but yes|Can't this time 😢}
---
priya: {Incident review at 2, please join if you were paged last night|Postmortem doc is up, please add your notes}
me: 👍
---
?: {Train strike tomorrow 🙄 I'll work from home|Overground is down again, running late|Stuck on the Victoria line 😩}
?: {No problem|👍|Classic London}
---
wei: Who broke the build? 😅
?: ^ {Guilty, fixing now|Not me this time 😇|Flaky test again}
--- once
priya: [doc Q3_Platform_Roadmap.pdf] Draft roadmap for Q3, comments by Friday please
oliver: Thanks Priya, looks great
camille: Left a few comments
--- once
hannah: Cake in the kitchen 🍰 it's my birthday!
priya: Happy birthday Hannah 🎉
me: Happy birthday! 🎂
oliver: 🎉🎉
--- 2024-02-05 09:05
oliver: Big news: Priya is our new engineering manager 🎉 Congrats Priya!
camille: Félicitations !! 🥳
wei: Congrats!
me: Well deserved 👏
priya: Thank you all ❤️ Nothing changes, I'll still review your PRs 😄
--- once
wei: [deleted]
wei: Sorry, wrong group 🙈
--- 2023-12-15 17:30
oliver: Christmas party tonight 🎄 see you all at 7!
camille: 🎉
hannah: Christmas jumpers mandatory 🎅
)S";

constexpr const char* kFlat = R"S(
---
lucia: Who ate my {yoghurt|hummus|chocolate}?? 😤
tom: {Not guilty|Wasn't me 😇}
me: {...sorry, I'll buy you a new one 🙈|Tom 😂}
lucia: ^ {Jajaja ok|🙄}
--- evening
tom: Bins go out tonight 🗑️ whose turn?
?: Jonas 😇
me: ^ {On it|Already done 💪|Ugh, fine}
---
me: We're out of {toilet paper|washing-up liquid|milk|coffee|bin bags} btw
?: {I'll get some on the way home|Adding it to the list|On it}
--- evening
tom: {Pizza|Curry|Thai} tonight? {🍕|🍛|🍜}
lucia: {¡Sí!|Yes please|Ya he cenado 😅}
me: {Yes please|I'm in|Order me the usual}
---
me: Rent is due on Friday, I'll transfer to Mark as usual, please send me your share 💷
?: Sent
?: {Sent 👍|Will do tonight}
---
tom: [photo cat] {Look who's back in the garden 🐱|Our favourite visitor|The cat is on our windowsill again}
lucia: {¡Gatito!|😍|Can we keep it?}
---
?: Internet is {down again 😩|so slow today}
me: Rebooting the router
me: {Should be back now|Back now, the usual}
?: {Gracias 🙏|Thanks!}
---
tom: Is the heating on? Freezing in here 🥶
me: {Boiler says it's on. I'll check the pressure|Turned it up}
--- evening
lucia: Chicos, esta noche hago {tortilla de patatas 🥔|paella 🥘|gazpacho} ¿os apuntáis?
tom: {I understood tortilla. Yes.|Yes!!|Sí, por favor 😄}
me: ¡Claro que sí!
---
?: Parcel for {you|Jonas|Lucía|Tom} downstairs 📦
?: {Thanks!|Got it 👍}
--- once
lucia: My friends from Madrid are visiting this weekend, is it ok if they stay on the sofa?
tom: Of course
me: Sure!
--- once
lucia: [photo leak] ehhh the sink is leaking again
tom: Not again
me: I'll message Mark
--- 2024-03-01 19:00
me: Mark says the new tenancy agreement is ready, same rent for another year 🎉
lucia: ¡Qué bien!
tom: Phew
--- once
tom: Flat dinner on Sunday? I'll cook a roast 🍗
lucia: ¡Sí!
me: Legend
)S";

constexpr const char* kLena30 = R"S(
--- 2023-06-20 20:10
me: [system]
me: Hallo zusammen! Lena wird am 12. August 30 🎉 Überraschungsparty? Psst, nichts verraten!
mama: Oh ja!! Ich bin dabei 🤫
tobias: Geile Idee
jana: Ich kann die Gästeliste machen, ich kenne ja alle ihre Freunde
mia: Und ich backe den Kuchen 🎂
--- 2023-06-28 19:45
jana: Location-Vorschlag: der Biergarten am Schlachtensee? Die haben einen Raum für 40 Leute
papa: Ich übernehme die Anzahlung
me: ^ Super, danke Papa!
mama: Ich frage Oma, ob sie mitkommen mag
--- 2023-07-05 21:00
jana: Gästeliste steht: 34 Zusagen 🙌
tobias: Krass
me: 🙌
--- 2023-07-15 18:20
me: Wie bekommen wir sie dorthin, ohne dass sie was merkt? 🤔
tobias: Ich sag ihr, wir gehen nur zu viert essen
jana: ^ Perfekt
mama: Ich kann mich so schlecht verstellen 🙈
--- 2023-07-29 12:00
mia: Welche Farbe soll der Kuchen haben?
jana: Rosa! Sie liebt rosa
mama: ^ Oder gelb wie Sonnenblumen 🌻
mia: Ich mache beides 😄
--- 2023-08-01 20:30
mia: [photo cake] Probekuchen 😅
mama: Sieht toll aus!!
me: 😍
--- 2023-08-10 22:00
me: Ich lande Freitag um 18 Uhr, fahre direkt zum See
jana: Ich hole dich ab!
--- 2023-08-12 18:30
jana: Sie kommt in 10 Minuten! Alle still 🤫
tobias: Licht aus!
--- 2023-08-12 23:50
me: [photo balloons] Was für ein Abend! Danke euch allen ❤️
mama: Sie hat geweint 😭❤️
jana: Beste Party des Jahres
tobias: Ihr Gesicht 😂😂
mia: [photo cake] Der Kuchen war in 20 Minuten weg 🎂
)S";

constexpr const char* kWedding = R"S(
--- 2023-11-12 10:00
tobias: [system]
tobias: Hier planen wir die Hochzeit 💍 Termin: 15. Juni 2024!
mia: Wir freuen uns so!
lena: Ich will Trauzeugin sein 🙋‍♀️
tobias: ^ Bist du schon 😄
me: Und ich?
tobias: Du bist Trauzeuge, du Esel 😂
--- 2023-12-03 17:00
mia: Location ist gebucht: Gut Hohenholz bei Hamburg 🏡
mama: Wie schön!
papa: Gibt es genug Parkplätze?
tobias: ^ Ja Papa 😄
--- 2024-01-20 15:30
lena: Junggesellenabschied: Ideen?
me: Kanutour auf der Alster und danach Kiez?
tobias: Ich bin hier noch im Chat 😂
lena: ^ Ups 🙈
--- 2024-02-14 12:00
mia: Die Einladungen sind raus 💌
mama: Sind schon angekommen, wunderschön!
--- 2024-03-18 20:00
mia: Kann jemand Fotos von früher für die Diashow raussuchen?
mama: Ich hab noch die Alben
papa: [photo lake] Tobi mit 6 am See 😄
tobias: Oh nein 😂
--- 2024-04-22 19:30
tobias: [photo rings] Die Ringe sind fertig!!
lena: 😭😍
mama: Wunderschön!
me: Perfekt!
--- 2024-05-28 21:00
mia: [doc Hochzeit_Ablaufplan.pdf] Ablaufplan für den Tag, bitte einmal durchlesen 🙏
me: Wann soll meine Rede sein?
mia: ^ Nach dem Hauptgang
lena: Ich habe Gänsehaut
--- 2024-06-14 22:10
tobias: Morgen ist es so weit 😬
lena: Schlaf gut! ❤️
me: Wird der beste Tag 🥂
--- 2024-06-15 13:05
mama: [photo flowers] Der Brautstrauß 😍
papa: [photo cake] Die Torte!!
lena: Ich heule jetzt schon
--- 2024-06-15 23:40
me: [video boat] Die Bootsfahrt am Nachmittag 🛶
mia: Danke für die wundervolle Rede ❤️
tobias: Bester Bruder
--- 2024-06-20 18:00
mia: Danke euch allen für alles! Die Fotos vom Fotografen kommen in 4 Wochen 📸
mama: ❤️❤️❤️
)S";

constexpr const char* kLisbon = R"S(
--- 2024-02-03 20:00
rafael: [system]
rafael: Bora pra Lisboa! 🇵🇹 1st–5th May, who's in?
ben: In!!
lucia: ¡Yo también!
me: Booked the time off already 😎
ines: Vou ser a vossa guia 😄 Bem-vindos!
--- 2024-02-10 18:30
me: [photo ticket] Flights booked ✈️ TP 1337 Wednesday morning
ben: Same flight 👍
lucia: I'm coming from Madrid, landing at 11
--- 2024-02-25 21:10
rafael: Found an apartment in Alfama, 4 rooms, €{95|110} per person per night. Ok?
ines: Alfama é perfeito!
ben: Do it
me: 👍
--- 2024-03-20 19:00
ines: Things to do: Belém, pastéis de nata, Sintra day trip, fado night, Cascais beach 🏖️
lucia: ^ ¡Sintra sí o sí!
rafael: Fado na sexta 🎶
--- 2024-04-15 20:45
ben: What's the weather like in May?
ines: ^ 20–25 graus, sol ☀️
ben: Sun cream it is
--- 2024-04-28 22:30
rafael: [voice 12]
me: Hahaha can't wait
--- 2024-05-01 12:10
ines: Chegaram? 😄
me: Just landed! 🛬
lucia: Already at the apartment 🔑
--- 2024-05-02 11:20
me: [photo tram] The famous 28 🚋
ines: ^ Clássico!
--- 2024-05-03 16:00
lucia: [photo beach] Cascais 😍
ben: [photo beach] Water is freezing 🥶
rafael: Fracos 😂
--- 2024-05-04 23:30
ines: [voice 7]
ben: Best night of the trip
me: Obrigado Inês, you're the best guide ❤️
--- 2024-05-06 09:00
rafael: Saudades já 😢 Next year Rio?
ben: Deal
lucia: ^ ¡Vamos!
)S";

constexpr const char* kBooks = R"S(
---
grace: Next book: {"Tomorrow, and Tomorrow, and Tomorrow"|"The Covenant of Water"|"Lessons in Chemistry"|"Yellowface"|"Demon Copperhead"} 📖 Meeting {first Wednesday|last Thursday} of the month at {Emily's|mine|the café on Chatsworth Road}
emily: Ordered it
lucia: I'll get it from the library
me: In 👍
---
emily: Who's bringing wine? 🍷
hannah: ^ Me
lucia: I'll bring snacks
---
grace: [photo books] New shelf finally up!
emily: Jealous
hannah: Where's it from?
grace: ^ Second-hand, Broadway Market
---
hannah: Halfway through and I'm not sure I like the main character 😅
lucia: ^ Same! No spoilers though
---
me: Sorry, can't make it this month, travelling ✈️
grace: No worries, we'll miss you!
---
emily: That ending!!! 😭
grace: Save it for Wednesday 😂
--- 2024-11-20 21:00
grace: Christmas book swap in December? Everybody brings one wrapped book 🎁
emily: Love it
lucia: Yes!!
me: Great idea
)S";

constexpr const char* kClimbing = R"S(
---
anna: Bouldering {tonight|tomorrow} at the Castle? 🧗‍♀️
tom: In
me: {In, 7:30?|Can't tonight, next time!}
yuki: 行きます！ I'm in
---
anna: [photo climbing] New set on the overhang wall, the pink one is evil
tom: ^ Challenge accepted
---
yuki: Finally sent the blue 6B!! 🎉
anna: Brawo! 👏
me: Beast 💪
---
tom: My fingers are destroyed 😂
anna: Tape and rest
---
anna: Does anyone have spare chalk? Forgot mine
me: ^ I'll bring some
--- once
anna: Outdoor trip to the Peak District in {June|September}? ⛰️
yuki: Yes!
tom: I can drive
me: Count me in
--- once
yuki: お疲れ様でした！ Great session everyone 🙏
anna: Dzięki! 💪
)S";

constexpr const char* kHeidelberg = R"S(
---
sophie: Weißt du noch, die Nacht vor der Statistikklausur? 😂
felix: Verdrängt
julia: Ich hab immer noch Albträume davon
---
felix: Treffen wir uns {zu Ostern|im Sommer|zwischen den Jahren}? Wäre mal wieder Zeit 🍻
julia: Ich versuche es, mit den Kids ist es schwierig
me: Ich bin {an Ostern|im August|ab dem 27.} in Berlin
sophie: Dann Berlin!
---
julia: [photo dog] Unser neues Familienmitglied 🐶
sophie: Wie süß!!!
me: Name?
julia: ^ Bruno
---
felix: [photo skyline] Grüße aus Frankfurt, Konferenz 😴
sophie: Streber
--- once
sophie: [lost photo] Altes Foto von der Abschlussfeier 🎓
felix: Oh Gott, die Frisuren 😂
me: Ich hatte noch Haare!
--- 2024-10-15 20:00
sophie: Heute vor 10 Jahren haben wir angefangen zu studieren 🎓 Wahnsinn
felix: 10 JAHRE?!
julia: Ich fühl mich alt
me: Auf uns 🥂
)S";

constexpr const char* kNeighbours = R"S(
---
pete: Bins are being collected {Tuesday|Wednesday} this week because of the bank holiday
margaret: Thank you Pete
---
noura: Has anyone received a parcel for number 14? 📦
me: ^ Yes, I've got it, will drop it round
noura: Thank you so much!
---
margaret: Has anyone seen a grey cat? Mittens hasn't come home 😟
pete: Not seen her, will keep an eye out
margaret: She's back! Sorry for the fuss 😊
---
pete: Water is off tomorrow 9–12 for repairs, Thames Water says
noura: Thanks for letting us know
--- once
noura: Ramadan Kareem to all my lovely neighbours 🌙 I'll bring some sweets round
margaret: How kind!
me: Ramadan Kareem Noura!
--- once
pete: Street party for the summer? 🎉
margaret: I can make my scones
me: I'll bring the speaker
)S";

constexpr const char* kStatus = R"S(
---
?: {Good morning ☀️|Monday again 😩|Weekend mood 🌴|New week, new goals 💪|Best coffee in town ☕}
)S";

constexpr const char* kMama = R"S(
--- evening
them: Hast du {gut gegessen|schon gegessen} mein Schatz?
me: Ja Mama 😄 {Pasta|Curry|Salat|Pizza mit Lucía und Tom}
them: {Gut 😊|Schön|Iss genug Gemüse!}
---
them: [voice 14]
me: ^ {Danke Mama ❤️ Ich ruf dich am Wochenende an|Haha ok 😄|Ich melde mich heute Abend}
---
them: Ruf mal an, wenn du Zeit hast
me: {Mach ich heute Abend|Morgen nach der Arbeit 📞|Jetzt gleich?}
---
them: [photo flowers] {Aus dem Garten 🌷|Der Flieder blüht|Die ersten Tulpen}
me: {Wunderschön!|😍|Schön! Grüß den Garten}
---
them: {Pass auf dich auf, in London ist ja so viel los|Ich hab in den Nachrichten gesehen, dass es in London Unwetter gibt. Alles gut?|Hast du eine warme Jacke?}
me: {Mama, alles gut 😄|Alles gut hier ❤️|Ja Mama 🙈}
---
them: Papa lässt grüßen
me: {Grüß zurück!|❤️}
---
me: [photo skyline] {Abendspaziergang an der Themse|Blick aus dem Büro|Heute Abend in der City}
them: {Wie schön! Zieh dich warm an|Toll! Pass auf dich auf|Schön, aber zu viele Hochhäuser 😄}
---
them: {Wann kommst du uns mal wieder besuchen?|Hast du schon Pläne für den Sommer?}
me: {Ich schaue nach Flügen 😊|Bald! Vielleicht im Mai|Bald! Vielleicht im September}
them: {Wir freuen uns|Sag Bescheid, dann mache ich dein Zimmer fertig}
--- once
me: Kannst du mir das Rezept für deinen Kartoffelsalat schicken?
them: [+2h] Kartoffelsalat:\n1 kg festkochende Kartoffeln kochen, pellen, in Scheiben schneiden\n1 Zwiebel, 250 ml warme Brühe, 3 EL Essig, 3 EL Öl, 1 TL Senf, Salz, Pfeffer\nGurke!\nMindestens 1 Stunde ziehen lassen 😊
me: ^ Danke!! ❤️
--- once
them: Hast du schon einen Flug für Weihnachten?
me: Noch nicht, mache ich diese Woche
--- once
them: Hast du die Jacke bekommen, die ich geschickt habe?
me: ^ Ja! Passt perfekt, danke ❤️
--- 2023-05-14 09:00
me: Alles Liebe zum Muttertag ❤️💐
them: Danke mein Schatz 😘
--- 2024-05-12 09:15
me: Alles Liebe zum Muttertag Mama ❤️
them: [voice 6]
--- 2023-10-08 08:00
me: Alles Gute zum Geburtstag Mama 🎂🎉
them: Danke mein Schatz!! ❤️ Schade, dass du nicht hier bist
me: ^ Ich komme bald!
--- 2024-10-08 08:10
me: Happy Birthday Mama 🎂 Hab einen wunderschönen Tag
them: Danke!! 😘
)S";

constexpr const char* kPapa = R"S(
---
them: Hast du das Spiel gesehen? ⚽
me: {Ja, unglaublich|Nein, wie ist es ausgegangen?}
---
them: Wie funktioniert das nochmal mit den Fotos in die Cloud?
me: Einstellungen, dann Google Fotos, Sicherung an
them: ^ Danke, hat geklappt 👍
---
them: Das Auto muss zum TÜV 🙄
me: Viel Glück 😄
---
me: [photo pitch] Heute gewonnen ⚽
them: Sehr gut! Tor geschossen?
me: ^ Eine Vorlage 😎
--- 2024-06-16 20:00
them: Deine Rede gestern war großartig. Ich bin stolz auf dich.
me: Danke Papa ❤️
)S";

constexpr const char* kLena = R"S(
---
them: [photo cat] {Minka grüßt|Minka vermisst dich|Guck mal wer auf meinem Laptop schläft}
me: {😍|Gib ihr einen Kuss von mir|Die Katze ist der Boss}
---
them: [voice 20]
me: {Hahaha nein 😂|Hahaha stimmt|Ich ruf dich nachher an}
--- evening
them: Hast du Lust auf Telefonieren {heute Abend|am Sonntag}?
me: Klar, so um {9|8|7}?
them: 👍
---
me: [photo sunset] {Brighton heute|Sonnenuntergang über Hackney|Primrose Hill}
them: {Neid!! 😍|Wie schön|Ich will auch nach London}
---
them: {Hast du den neuen Film gesehen?|Kennst du schon die neue Serie auf Netflix?|Was liest du gerade?}
me: {Noch nicht, lohnt es sich?|Ja! Grandios|Nein, Tipp?}
them: {Unbedingt|Ich schick dir was}
--- once
them: Sag mal, hast du eigentlich Mamas Geburtstag schon geplant? 😅
me: ^ Ähm... jetzt schon 😂
--- once
them: Kannst du mir deinen Netflix-Login nochmal schicken? 🙈
me: ^ Schon wieder vergessen? 😂 Schick ich dir
--- 2023-09-12 19:00
me: Wie war dein Vorstellungsgespräch?
them: ^ Ich glaube gut!! Sie melden sich nächste Woche 🤞
me: Daumen sind gedrückt
--- 2023-08-13 11:00
them: Ihr seid unglaublich!!! Danke für die Party 😭❤️
me: Du hast es verdient 🥳
them: Ich hatte keine Ahnung!!
--- 2023-09-20 17:30
them: ICH HAB DEN JOB 🎉🎉🎉
me: JAAAA! Glückwunsch!! 🥳
--- 2024-08-12 00:01
me: Happy Birthday Schwesterherz 🎂🌻
them: Danke!!! 🥰
)S";

constexpr const char* kTobias = R"S(
---
them: Hast du Zeit am Wochenende zu zocken? 🎮
me: {Samstag Abend?|Sonntag nach dem Fußball}
them: 👍
---
them: Hamburg ist heute grau 🌧️
me: London auch 😂
---
me: Was wünscht ihr euch zur Hochzeit?
them: ^ Ehrlich? Geld für die Flitterwochen 😅
--- 2024-06-10 21:30
them: Hast du deine Rede fertig? 😬
me: ^ Fast. Keine Sorge, es wird nur ein bisschen peinlich 😇
them: Oh nein
)S";

constexpr const char* kOma = R"S(
---
them: Hallo Jonas, wie geht es dir? Liebe Grüße von Oma
me: Hallo Oma! Mir geht es gut, und dir? ❤️
them: Gut. Das Wetter ist schlecht.
---
them: HAST DU WARME SOCKEN
me: Ja Oma 😄
--- 2024-03-03 10:00
me: Alles Gute zum 85. Geburtstag, Oma! 🎂🎉
them: Danke mein Junge. Komm bald besuchen.
)S";

constexpr const char* kLucia = R"S(
---
them: ¿Estás en casa? Me he dejado las llaves 🙈
me: ^ Sí, te abro
---
them: ¿Me traes {leche|pan|huevos} del súper?
me: Claro 👍
---
them: ¿Has visto el vídeo que te mandé? 😂
me: ^ 😂😂 No puede ser
---
me: ¿Cómo se dice "landlord" en español?
them: ^ Casero 😄
---
them: [voice 10]
me: Jajaja vale
--- once
them: [photo pizza] Hice pizza, hay para ti en la nevera
me: ^ Eres la mejor ❤️
)S";

constexpr const char* kTom = R"S(
---
them: Climbing tomorrow?
me: {Yes!|Can't, football}
---
them: Did you take my charger? 😅
me: ^ Maybe... it's on the kitchen table
---
them: Fancy a pint at the Royal Inn?
me: Give me 10 min
--- once
them: [photo skyline] Rooftop bar tonight, come!
me: On my way 🏃
)S";

constexpr const char* kBen = R"S(
--- evening
them: {Pint?|Pub?|Fancy a pint later?}
me: {Always|Can't tonight mate|Give me an hour|Go on then 🍺}
---
them: Did you see the match?? 😱
me: ^ Unbelievable. {That red card|That penalty|That last minute winner|What a comeback}
--- evening
them: {FIFA later? 🎮|Online tonight? 🎮}
me: {You're going down|Can't, early start}
them: ^ {We'll see 😂|Weak}
---
them: [photo pitch] {Sunday league life|Morning at the Marshes|Views}
me: {Beautiful|😂|Home}
---
them: [voice 11]
me: {😂😂😂 mate|Haha no way|Tell me more tonight}
--- once
me: Can you lend me your drill this weekend?
them: ^ Sure, come grab it
--- once
them: Got tickets for the Arsenal game, want one? 🎟️
me: Obviously!!
--- once
me: How's the new job?
them: ^ Loving it, finally no more night shifts
--- 2023-07-08 14:00
them: Happy birthday mate!! 🎂🍻
me: Cheers Ben! Drinks tonight?
them: ^ Already on my way 😎
--- 2024-07-08 12:00
them: Happy birthday old man 🎉
me: 😂 Thanks mate
)S";

constexpr const char* kOmar = R"S(
---
them: السلام عليكم brother, need a lift on Sunday?
me: ^ وعليكم السلام! Yes please 🙏
them: I'll be outside at 9:15
---
them: You coming to training tonight?
me: {Yes|Running late, 10 min}
--- 2024-04-10 08:30
me: Eid Mubarak Omar! 🌙
them: Khair Mubarak habibi ❤️ Come over for food later
)S";

constexpr const char* kDave = R"S(
---
them: Can you play Sunday? We're short at the back
me: {Yes, count me in|Sorry Dave, I'm away this weekend}
---
them: Great game today, you were solid 👏
me: Thanks coach!
--- once
them: Would you take over the kit bag this season? 😅
me: ^ Sure
)S";

constexpr const char* kPriya = R"S(
---
them: Can you review my PR when you get a minute?
me: ^ On it 👍
---
them: Our 1:1 is moved to {Thursday|Friday} this week, ok?
me: Sure
---
me: I'm running 10 min late, Overground is delayed 🙄
them: No worries
---
them: Great job on the migration yesterday 🚀
me: Thanks! Team effort
)S";

constexpr const char* kCamille = R"S(
---
them: Coucou ! Tu peux regarder ma PR quand tu as 5 minutes ?
me: ^ Bien sûr, je regarde ça cet après-midi
them: Merci !! 🙏
---
me: On prend un café ? ☕
them: ^ Avec plaisir, dans 10 min
---
them: Bonne soirée ! 😊
me: Bonne soirée, à demain !
---
them: Tu as vu le message d'Oliver ?
me: Oui, c'est une bonne nouvelle
---
them: [voice 8]
me: Haha d'accord
--- once
them: Je suis à Paris ce week-end, tu veux que je te rapporte des macarons ?
me: ^ Oui !!! 😍
)S";

constexpr const char* kOliver = R"S(
---
them: Quick chat tomorrow morning?
me: Sure, 9:30?
them: 👍
---
them: Well done on the launch, great work
me: Thanks Oliver!
--- once
them: Your promotion is approved, congratulations! 🎉 Let's talk details on Monday
me: ^ That's amazing, thank you!!
)S";

constexpr const char* kMark = R"S(
---
me: Hi Mark, the {kitchen sink is leaking|boiler pressure keeps dropping|bathroom extractor fan stopped working} again. Could someone have a look?
them: Hi Jonas, thanks for letting me know. I'll send Kev {tomorrow|on Tuesday|this week}
me: Great, thank you
---
them: Hi all, reminder that the gas safety check is on {Monday|Thursday} between 8 and 12
me: Thanks, someone will be in
---
me: Rent for {this month|March|October} transferred 👍
them: Received, thanks!
--- once
them: Inspection next week, {Wednesday|Thursday} 10am ok?
me: ^ Fine, I'll tell the others
--- 2024-02-28 11:00
them: [doc Tenancy_Agreement_Flat4B_2024.pdf] Hi Jonas, attached is the renewal for another 12 months, same rent. Please sign and return by the 15th.
me: Thanks Mark, will do
--- 2024-03-10 18:00
me: [doc Tenancy_Agreement_Flat4B_2024_signed.pdf] Signed by all three of us
them: ^ Perfect, thanks!
)S";

constexpr const char* kKev = R"S(
--- 2023-11-14 08:05
them: Morning, Kev here, Mark's plumber. I can come today between 10 and 12, ok?
me: Perfect, thanks
them: [+3h] Job done, it was the trap under the sink. Invoice goes to Mark 👍
me: ^ Thanks Kev!
--- 2024-10-02 17:30
them: Hi Jonas, Kev here. Boiler service booked for Friday 9am
me: Great, see you then
)S";

constexpr const char* kRafael = R"S(
---
them: E aí, cara! Tudo bem?
me: Tudo ótimo! E você?
them: ^ Tranquilo 😎
---
them: Saudade de Londres 😢
me: Come visit!
---
them: [voice 9]
me: Hahaha verdade
---
me: Did you watch the Brazil game?
them: ^ Não me fala 😭
--- 2024-05-07 10:00
them: [photo tram] Best photo of the trip
me: ^ Obrigado for everything!
)S";

constexpr const char* kInes = R"S(
--- 2024-04-30 19:00
them: Olá Jonas! Anything you want to eat in Lisbon? I'll make a list 😄
me: Pastéis de nata, obviously
them: ^ Obviamente! 😂
--- 2024-05-06 12:00
them: Já tenho saudades! Come back soon 🇵🇹
me: Obrigado Inês! ❤️
)S";

constexpr const char* kYuki = R"S(
---
them: 今度ラーメン行こう🍜 Ramen this week?
me: Yes!! {Thursday|Friday}?
them: ^ いいね！👍
---
them: ありがとう！ Thanks for the belay today
me: どういたしまして 😄
--- once
them: [photo climbing] Project for next week 😤
me: You'll send it
)S";

constexpr const char* kAnna = R"S(
---
them: Cześć! Idziemy na ściankę {dzisiaj|jutro}? 🧗‍♀️
me: Tak! 7pm?
them: ^ Super 💪
---
them: Dzięki za dzisiaj!
me: Dzięki! See you Thursday
--- once
them: [photo climbing] Look at this route 😍
me: Looks hard
them: ^ It is 😂
)S";

constexpr const char* kSophie = R"S(
---
them: Wie geht's dir in London? Lange nichts gehört!
me: Gut! Viel Arbeit, aber schön. Und dir?
them: ^ Auch gut, bin gerade umgezogen 📦
---
them: [photo coffee] Denk an dich beim Kaffee ☕
me: ❤️
--- once
me: Ich bin im August in Heidelberg, Kaffee?
them: ^ Unbedingt!!
)S";

constexpr const char* kNoura = R"S(
---
them: Hi Jonas, your parcel is with me 📦
me: Thank you Noura! I'll come by tonight
--- 2024-04-10 18:00
them: [photo cake] Eid sweets for you and your flatmates 🌙 عيد مبارك
me: ^ That's so kind, thank you! Eid Mubarak!
)S";

constexpr const char* kDental = R"S(
--- 2023-09-12 10:00
them: Albion Dental: Reminder, your check-up is on Mon 18 Sep at 08:40. Reply C to confirm or call us to rearrange.
me: C
them: Thank you, your appointment is confirmed.
--- 2024-03-25 10:00
them: Albion Dental: Reminder, your hygienist appointment is on Tue 2 Apr at 17:20. Reply C to confirm or call us to rearrange.
me: C
them: Thank you, your appointment is confirmed.
--- 2024-09-23 10:00
them: Albion Dental: It's time for your 6-monthly check-up. Book online or reply to this message.
)S";

constexpr const char* kGrace = R"S(
--- once
them: Hi Jonas! Lucía said you might want to join our book club? 📚
me: ^ Yes, I'd love to!
them: Great, adding you now
---
them: Did you finish the book? 😄
me: {Almost!|Not even halfway 🙈}
)S";

}  // namespace

const std::vector<ChatSpec>& Chats() {
  static const std::vector<ChatSpec> chats = {
      {"family", "Familie Becker 🏡", "mama papa lena tobias oma", "2019-12-24 18:00", nullptr,
       nullptr, 280, false, false, kFamily},
      {"rovers", "Hackney Rovers ⚽", "dave ben omar kwame liam jamie sanjay marco",
       "2021-08-15 12:00", nullptr, nullptr, 290, false, false, kRovers},
      {"work", "Platform Team 🚀", "priya camille wei hannah oliver", "2022-09-05 09:30", nullptr,
       nullptr, 220, true, false, kWork},
      {"flat", "Flat 4B 🏠", "lucia tom", "2022-02-01 20:00", nullptr, nullptr, 170, false, false,
       kFlat},
      {"lena30", "Lenas 30. 🎉 (psst!)", "mama papa tobias mia jana", "2023-06-20 20:10", nullptr,
       "2023-08-20", 40, false, true, kLena30},
      {"wedding", "Hochzeit Tobi & Mia 💍", "tobias mia lena mama papa", "2023-11-12 10:00", nullptr,
       "2024-07-01", 60, false, false, kWedding},
      {"lisbon", "Lisboa 2024 ✈️🇵🇹", "rafael ines ben lucia", "2024-02-03 20:00", nullptr,
       "2024-05-20", 40, false, true, kLisbon},
      {"books", "Book Club 📚", "grace emily lucia hannah", "2022-10-01 19:00", nullptr, nullptr, 90,
       false, false, kBooks},
      {"climbing", "Climbing Crew 🧗", "anna tom yuki", "2023-04-01 18:00", nullptr, nullptr, 90,
       false, false, kClimbing},
      {"heidelberg", "Heidelberg Crew 🎓", "sophie felix julia", "2016-10-15 21:00", nullptr,
       nullptr, 60, false, false, kHeidelberg},
      {"neighbours", "Albion Road Neighbours", "pete noura margaret", "2022-03-10 18:00", nullptr,
       nullptr, 50, false, false, kNeighbours},
      {"status", nullptr, "ben lucia camille rafael yuki mama", "2023-03-01 00:00", nullptr,
       nullptr, 6, false, false, kStatus},
      {"mama", nullptr, "mama", "2018-05-20 12:00", nullptr, nullptr, 150, false, false, kMama},
      {"papa", nullptr, "papa", "2018-05-20 12:05", nullptr, nullptr, 50, false, false, kPapa},
      {"lena", nullptr, "lena", "2018-06-02 17:00", nullptr, nullptr, 110, false, false, kLena},
      {"tobias", nullptr, "tobias", "2018-06-02 17:10", nullptr, nullptr, 60, false, false,
       kTobias},
      {"oma", nullptr, "oma", "2021-01-10 11:00", nullptr, nullptr, 30, false, false, kOma},
      {"lucia", nullptr, "lucia", "2022-01-15 13:00", nullptr, nullptr, 80, false, false, kLucia},
      {"tom", nullptr, "tom", "2022-01-20 18:00", nullptr, nullptr, 50, false, false, kTom},
      {"ben", nullptr, "ben", "2019-09-01 20:00", nullptr, nullptr, 110, false, false, kBen},
      {"omar", nullptr, "omar", "2021-08-20 19:00", nullptr, nullptr, 40, false, false, kOmar},
      {"dave", nullptr, "dave", "2021-08-15 11:00", nullptr, nullptr, 30, false, false, kDave},
      {"priya", nullptr, "priya", "2022-09-05 10:00", nullptr, nullptr, 50, true, false, kPriya},
      {"camille", nullptr, "camille", "2022-09-12 10:00", nullptr, nullptr, 70, true, false,
       kCamille},
      {"oliver", nullptr, "oliver", "2022-09-05 10:30", nullptr, nullptr, 25, true, false, kOliver},
      {"mark", nullptr, "mark", "2022-01-25 09:00", nullptr, nullptr, 45, false, false, kMark},
      {"kev", nullptr, "kev", "2023-11-14 08:05", nullptr, nullptr, 10, false, false, kKev},
      {"rafael", nullptr, "rafael", "2020-07-04 16:00", nullptr, nullptr, 50, false, false,
       kRafael},
      {"ines", nullptr, "ines", "2024-04-30 19:00", nullptr, nullptr, 10, false, false, kInes},
      {"yuki", nullptr, "yuki", "2023-04-02 12:00", nullptr, nullptr, 40, false, false, kYuki},
      {"anna", nullptr, "anna", "2023-04-02 12:30", nullptr, nullptr, 45, false, false, kAnna},
      {"sophie", nullptr, "sophie", "2016-10-20 10:00", nullptr, nullptr, 40, false, false,
       kSophie},
      {"noura", nullptr, "noura", "2022-03-12 10:00", nullptr, nullptr, 20, false, false, kNoura},
      {"dental", nullptr, "dental", "2023-09-12 10:00", nullptr, nullptr, 8, false, false, kDental},
      {"grace", nullptr, "grace", "2022-10-01 18:30", nullptr, nullptr, 15, false, false, kGrace},
  };
  return chats;
}

std::vector<PdfPage> DocumentPages(std::string_view fileName) {
  if (fileName.rfind("Tenancy_Agreement", 0) == 0) {
    return {
        {"Assured Shorthold Tenancy Agreement",
         {"Property: Flat 4B, 12 Albion Road, London N16",
          "Landlord: Mark Jenkins, Jenkins Lettings",
          "Tenants: Jonas Becker, Lucia Fernandez, Tom Harris", "",
          "Term: 12 months from 1 April 2024 to 31 March 2025",
          "Rent: GBP 2,400 per calendar month, payable on the 1st of each month",
          "Deposit: GBP 2,769, protected with the Deposit Protection Service", "",
          "1. The tenants shall keep the property clean and in good condition.",
          "2. The landlord shall keep the structure, exterior and installations in repair.",
          "3. The tenants shall report any defect promptly.",
          "4. Smoking is not permitted inside the property."}},
        {"Signatures",
         {"Signed for the landlord: ______________________", "",
          "Signed by the tenants: ______________________", "", "Date: ______________________"}},
    };
  }
  if (fileName == "Rovers_Fixtures_2024-25.pdf") {
    return {{"Hackney Rovers FC - Fixtures 2024/25",
             {"Sun 8 Sep   away   Clapton Athletic        KO 10:30",
              "Sun 15 Sep  home   Dalston Dynamos         KO 11:00",
              "Sun 22 Sep  away   Stoke Newington FC      KO 10:00",
              "Sun 29 Sep  home   Victoria Park Rangers   KO 10:30",
              "Sun 6 Oct   away   Leyton Vets             KO 11:00",
              "Sun 13 Oct  home   Clapton Athletic        KO 10:30", "",
              "Home games: Hackney Marshes, pitch 14. Meet 45 minutes before kick-off.",
              "Subs: GBP 45 per half season."}}};
  }
  if (fileName == "Q3_Platform_Roadmap.pdf") {
    return {{"Platform Team - Q3 Roadmap (draft)",
             {"1. Move the job queue to the managed service", "2. Cut p99 API latency by 30%",
              "3. Self-service staging environments", "4. On-call: fewer pages, better runbooks",
              "", "Open questions: budget for the new cache cluster, hiring plan."}}};
  }
  if (fileName == "Hochzeit_Ablaufplan.pdf") {
    return {{"Hochzeit Tobias & Mia - 15. Juni 2024",
             {"12:00  Freie Trauung im Garten", "13:00  Sektempfang und Fotos",
              "15:00  Bootsfahrt auf dem See", "18:00  Abendessen", "20:30  Reden und Spiele",
              "21:30  Eröffnungstanz, danach Party", "", "Trauzeugen: Lena Becker, Jonas Becker",
              "Gut Hohenholz, bei Hamburg"}}};
  }
  return {{std::string(fileName), {"(no content)"}}};
}

}  // namespace demo_phone
